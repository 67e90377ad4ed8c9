// What a form host needs to place the control: its client site, its verbs, its fixed extent, its
// face (drawn by the host through IViewObject, or by the control's own window while it is active
// in place, in_place.cpp).
#include "com/scale_object.h"
#include "control/scale_control.h"

namespace scalelink::com {

namespace {

// The brand word on the control's face.
constexpr wchar_t kFaceText[] = L"Zelvor";

// OLE sizes are in HIMETRIC (0.01 mm); the control's are twips (1/1440 inch).
LONG TwipsToHimetric(int twips) {
  return MulDiv(twips, 2540, 1440);
}
int HimetricToTwips(LONG himetric) {
  return MulDiv(himetric, 1440, 2540);
}

constexpr DWORD kMiscStatus = OLEMISC_RECOMPOSEONRESIZE | OLEMISC_CANTLINKINSIDE |
                              OLEMISC_INSIDEOUT | OLEMISC_ACTIVATEWHENVISIBLE |
                              OLEMISC_SETCLIENTSITEFIRST;

template <class I>
void Replace(I*& slot, I* value) {
  if (value) value->AddRef();
  if (slot) slot->Release();
  slot = value;
}

}  // namespace

DWORD MiscStatus() {
  return kMiscStatus;
}

HRESULT ScaleObject::SetClientSite(IOleClientSite* site) {
  if (site != clientSite_) InPlaceDeactivate();  // active only in the site it was activated in
  Replace(clientSite_, site);
  ReadAmbientColours();
  return S_OK;
}

HRESULT ScaleObject::GetClientSite(IOleClientSite** site) {
  if (!site) return E_POINTER;
  *site = clientSite_;
  if (clientSite_) clientSite_->AddRef();
  return S_OK;
}

HRESULT ScaleObject::SetHostNames(LPCOLESTR, LPCOLESTR) {
  return S_OK;
}

HRESULT ScaleObject::Close(DWORD) {
  InPlaceDeactivate();
  if (adviseHolder_) adviseHolder_->SendOnClose();
  return S_OK;
}

HRESULT ScaleObject::SetMoniker(DWORD, IMoniker*) {
  return E_NOTIMPL;
}

HRESULT ScaleObject::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
  if (moniker) *moniker = nullptr;
  return E_NOTIMPL;
}

HRESULT ScaleObject::InitFromData(IDataObject*, BOOL, DWORD) {
  return E_NOTIMPL;
}

HRESULT ScaleObject::GetClipboardData(DWORD, IDataObject** data) {
  if (data) *data = nullptr;
  return E_NOTIMPL;
}

// The control opens no window of its own outside its container: showing it is activating it in
// place, and its primary verb is showing it.
HRESULT ScaleObject::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent,
                            LPCRECT position) {
  switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_UIACTIVATE: {
      HRESULT hr = InPlaceActivate(site, parent, position);
      if (SUCCEEDED(hr) && verb == OLEIVERB_UIACTIVATE) hr = UIActivate();
      if (FAILED(hr)) return hr;
      ShowWindow(window_, SW_SHOWNA);
      return S_OK;
    }
    case OLEIVERB_HIDE:
      UIDeactivate();
      if (window_) ShowWindow(window_, SW_HIDE);
      return S_OK;
    default:
      // Other predefined verbs (OPEN, DISCARDUNDOSTATE) need an editing window the control lacks.
      return verb < 0 ? E_NOTIMPL : OLEOBJ_S_INVALIDVERB;
  }
}

HRESULT ScaleObject::EnumVerbs(IEnumOLEVERB** verbs) {
  return OleRegEnumVerbs(CLSID_ZelvorScaleOCX3, verbs);
}

HRESULT ScaleObject::Update() {
  return S_OK;
}

HRESULT ScaleObject::IsUpToDate() {
  return S_OK;
}

HRESULT ScaleObject::GetUserClassID(CLSID* clsid) {
  return GetClassID(clsid);
}

HRESULT ScaleObject::GetUserType(DWORD form, LPOLESTR* type) {
  return OleRegGetUserType(CLSID_ZelvorScaleOCX3, form, type);
}

// The control keeps its size: a host asking for another one is told the size is fixed.
HRESULT ScaleObject::SetExtent(DWORD aspect, SIZEL* size) {
  if (!size) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return E_INVALIDARG;
  control_->Resize(HimetricToTwips(size->cx), HimetricToTwips(size->cy));
  const bool kept = size->cx == TwipsToHimetric(control_->WidthTwips()) &&
                    size->cy == TwipsToHimetric(control_->HeightTwips());
  return kept ? S_OK : E_FAIL;
}

HRESULT ScaleObject::GetExtent(DWORD aspect, SIZEL* size) {
  if (!size) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return E_INVALIDARG;
  size->cx = TwipsToHimetric(control_->WidthTwips());
  size->cy = TwipsToHimetric(control_->HeightTwips());
  return S_OK;
}

HRESULT ScaleObject::Advise(IAdviseSink* sink, DWORD* cookie) {
  if (!adviseHolder_) {
    const HRESULT hr = CreateOleAdviseHolder(&adviseHolder_);
    if (FAILED(hr)) return hr;
  }
  return adviseHolder_->Advise(sink, cookie);
}

HRESULT ScaleObject::Unadvise(DWORD cookie) {
  return adviseHolder_ ? adviseHolder_->Unadvise(cookie) : OLE_E_NOCONNECTION;
}

HRESULT ScaleObject::EnumAdvise(IEnumSTATDATA** advise) {
  if (!advise) return E_POINTER;
  *advise = nullptr;
  return adviseHolder_ ? adviseHolder_->EnumAdvise(advise) : S_OK;
}

HRESULT ScaleObject::GetMiscStatus(DWORD, DWORD* status) {
  if (!status) return E_POINTER;
  *status = kMiscStatus;
  return S_OK;
}

HRESULT ScaleObject::SetColorScheme(LOGPALETTE*) {
  return E_NOTIMPL;
}

HRESULT ScaleObject::GetControlInfo(CONTROLINFO* info) {
  if (!info) return E_POINTER;
  if (info->cb < sizeof(CONTROLINFO)) return E_INVALIDARG;
  info->hAccel = nullptr;  // no mnemonics
  info->cAccel = 0;
  info->dwFlags = 0;
  return S_OK;
}

// The control declares no mnemonics (GetControlInfo), so there is none to act on.
HRESULT ScaleObject::OnMnemonic(MSG*) {
  return S_OK;
}

HRESULT ScaleObject::OnAmbientPropertyChange(DISPID id) {
  if (id == DISPID_UNKNOWN || id == DISPID_AMBIENT_BACKCOLOR || id == DISPID_AMBIENT_FORECOLOR) {
    ReadAmbientColours();
  }
  return S_OK;
}

// Sale events are not held back while a host freezes events: a sale not announced would be lost.
HRESULT ScaleObject::FreezeEvents(BOOL) {
  return S_OK;
}

HRESULT ScaleObject::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc, LPCRECTL bounds,
                          LPCRECTL, BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (!dc || !bounds) return E_INVALIDARG;
  PaintFace(dc, RECT{bounds->left, bounds->top, bounds->right, bounds->bottom});
  return S_OK;
}

// Everything the face depends on is chosen here (colours, font), nothing is taken from the device
// context: a window's and a host's context draw the same pixels.
void ScaleObject::PaintFace(HDC dc, const RECT& bounds) const {
  COLORREF back = 0, fore = 0;
  if (FAILED(OleTranslateColor(backColour_, nullptr, &back))) back = GetSysColor(COLOR_BTNFACE);
  if (FAILED(OleTranslateColor(foreColour_, nullptr, &fore))) fore = GetSysColor(COLOR_BTNTEXT);
  RECT r = bounds;
  HBRUSH fill = CreateSolidBrush(back);
  FillRect(dc, &r, fill);
  DeleteObject(fill);
  FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
  const HGDIOBJ oldFont = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  const int oldMode = SetBkMode(dc, TRANSPARENT);
  const COLORREF oldColour = SetTextColor(dc, fore);
  DrawTextW(dc, kFaceText, -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  SetTextColor(dc, oldColour);
  SetBkMode(dc, oldMode);
  SelectObject(dc, oldFont);
}

HRESULT ScaleObject::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** colors) {
  if (colors) *colors = nullptr;
  return S_FALSE;  // system colours only
}

HRESULT ScaleObject::Freeze(DWORD, LONG, void*, DWORD*) {
  return E_NOTIMPL;
}

HRESULT ScaleObject::Unfreeze(DWORD) {
  return E_NOTIMPL;
}

HRESULT ScaleObject::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) {
  Replace(viewSink_, sink);
  viewSinkAspects_ = aspects;
  viewSinkFlags_ = flags;
  return S_OK;
}

HRESULT ScaleObject::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) {
  if (aspects) *aspects = viewSinkAspects_;
  if (flags) *flags = viewSinkFlags_;
  if (sink) {
    *sink = viewSink_;
    if (viewSink_) viewSink_->AddRef();
  }
  return S_OK;
}

HRESULT ScaleObject::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size) {
  return GetExtent(aspect, size);
}

// The control snapped back to its size: a site that watches the view hears of it.
void ScaleObject::SetExtent(int, int) {
  if (viewSink_) viewSink_->OnViewChange(DVASPECT_CONTENT, -1);
}

}  // namespace scalelink::com
