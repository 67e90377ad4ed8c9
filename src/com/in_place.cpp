// In-place activation as form hosts do it. The control has a window of its own while it is active
// in place: every container can host a windowed control (windowless ones need a site that draws
// and invalidates for them, which not every container offers), and the control takes no input, so
// a window costs it nothing. The window shows the same face the host gets through IViewObject.
#include <cstddef>
#include <string>
#include <utility>

#include "com/automation.h"
#include "com/module.h"
#include "com/scale_object.h"
#include "control/scale_control.h"
#include "interface/type_library.h"

namespace scalelink::com {

namespace {

const wchar_t kWindowClass[] = L"ScaleLinkControl";

LRESULT CALLBACK ControlWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  const auto* object =
      reinterpret_cast<const ScaleObject*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // the face covers the whole window
    case WM_PAINT:
      if (object) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT client;
        GetClientRect(window, &client);
        object->PaintFace(dc, client);
        EndPaint(window, &paint);
        return 0;
      }
      break;
    case WM_PRINTCLIENT:
      if (object) {
        RECT client;
        GetClientRect(window, &client);
        object->PaintFace(reinterpret_cast<HDC>(wParam), client);
        return 0;
      }
      break;
    case WM_NCDESTROY:
      SetWindowLongPtrW(window, GWLP_USERDATA, 0);
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

bool RegisterWindowClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = ControlWindowProc;
    wc.hInstance = ModuleHandle();
    wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.lpszClassName = kWindowClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

// The control's size in the screen's pixels.
SIZE PixelSize(int widthTwips, int heightTwips) {
  HDC screen = GetDC(nullptr);
  const SIZE size{MulDiv(widthTwips, GetDeviceCaps(screen, LOGPIXELSX), 1440),
                  MulDiv(heightTwips, GetDeviceCaps(screen, LOGPIXELSY), 1440)};
  ReleaseDC(nullptr, screen);
  return size;
}

template <class I>
void ReleaseAndClear(I*& slot) {
  if (slot) slot->Release();
  slot = nullptr;
}

}  // namespace

HRESULT ScaleObject::InPlaceActivate(IOleClientSite* site, HWND, LPCRECT) {
  if (window_) return S_OK;
  if (!site) site = clientSite_;
  if (!site) return E_UNEXPECTED;  // no container to be active in
  IOleInPlaceSite* inPlace = nullptr;
  HRESULT hr = site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlace));
  if (FAILED(hr)) return hr;
  if (inPlace->CanInPlaceActivate() != S_OK) {
    inPlace->Release();
    return E_FAIL;
  }
  HWND parent = nullptr;
  RECT position{}, clip{};
  OLEINPLACEFRAMEINFO frameInfo{};
  frameInfo.cb = sizeof frameInfo;
  if (FAILED(hr = inPlace->OnInPlaceActivate()) || FAILED(hr = inPlace->GetWindow(&parent)) ||
      FAILED(hr = inPlace->GetWindowContext(&frame_, &uiWindow_, &position, &clip, &frameInfo))) {
    ReleaseAndClear(frame_);
    ReleaseAndClear(uiWindow_);
    inPlace->OnInPlaceDeactivate();
    inPlace->Release();
    return hr;
  }
  if (!RegisterWindowClass() ||
      !(window_ = CreateWindowExW(0, kWindowClass, L"", WS_CHILD | WS_CLIPSIBLINGS, position.left,
                                  position.top, 0, 0, parent, nullptr, ModuleHandle(), this))) {
    hr = HRESULT_FROM_WIN32(GetLastError());
    ReleaseAndClear(frame_);
    ReleaseAndClear(uiWindow_);
    inPlace->OnInPlaceDeactivate();
    inPlace->Release();
    return FAILED(hr) ? hr : E_FAIL;
  }
  inPlaceSite_ = inPlace;
  SetObjectRects(&position, &clip);
  return S_OK;
}

// The control has no menus, tools or keyboard input: UI activation makes it the frame's active
// object (so the host routes accelerators and activation changes to it) and nothing more.
HRESULT ScaleObject::UIActivate() {
  if (uiActive_) return S_OK;
  if (!window_) return E_UNEXPECTED;
  if (HRESULT hr = inPlaceSite_->OnUIActivate(); FAILED(hr)) return hr;
  uiActive_ = true;
  const std::wstring title = Wide(std::string(control::TypeLibrary().coclass.name));
  auto* active = static_cast<IOleInPlaceActiveObject*>(this);
  if (frame_) frame_->SetActiveObject(active, title.c_str());
  if (uiWindow_) uiWindow_->SetActiveObject(active, title.c_str());
  if (frame_) frame_->SetBorderSpace(nullptr);  // no tools of its own
  return S_OK;
}

HRESULT ScaleObject::UIDeactivate() {
  if (!uiActive_) return S_OK;
  uiActive_ = false;
  if (uiWindow_) uiWindow_->SetActiveObject(nullptr, nullptr);
  if (frame_) frame_->SetActiveObject(nullptr, nullptr);
  inPlaceSite_->OnUIDeactivate(FALSE);
  return S_OK;
}

HRESULT ScaleObject::InPlaceDeactivate() {
  if (!window_) return S_OK;
  UIDeactivate();
  // Held across the calls below: the site may let go of the control while it hears of this.
  AddRef();
  IOleInPlaceSite* site = inPlaceSite_;
  inPlaceSite_ = nullptr;
  ReleaseInPlace();
  site->OnInPlaceDeactivate();
  site->Release();
  Release();
  return S_OK;
}

void ScaleObject::ReleaseInPlace() {
  if (window_) DestroyWindow(window_);
  window_ = nullptr;
  uiActive_ = false;
  ReleaseAndClear(frame_);
  ReleaseAndClear(uiWindow_);
  ReleaseAndClear(inPlaceSite_);
}

// The host says where the control goes; the control keeps its own size there (as it does for
// every resize) and shows only what falls inside the clip rectangle.
HRESULT ScaleObject::SetObjectRects(LPCRECT position, LPCRECT clip) {
  if (!position) return E_POINTER;
  if (!window_) return E_UNEXPECTED;
  const SIZE size = PixelSize(control_->WidthTwips(), control_->HeightTwips());
  const RECT placed{position->left, position->top, position->left + size.cx,
                    position->top + size.cy};
  RECT visible = placed;
  if (clip && !IntersectRect(&visible, &placed, clip)) SetRectEmpty(&visible);
  SetWindowPos(window_, nullptr, placed.left, placed.top, size.cx, size.cy,
               SWP_NOZORDER | SWP_NOACTIVATE);
  if (EqualRect(&visible, &placed)) {
    SetWindowRgn(window_, nullptr, TRUE);
  } else {
    OffsetRect(&visible, -placed.left, -placed.top);
    SetWindowRgn(window_, CreateRectRgnIndirect(&visible), TRUE);  // the window owns the region
  }
  return S_OK;
}

HRESULT ScaleObject::GetWindow(HWND* window) {
  if (!window) return E_POINTER;
  *window = window_;
  return window_ ? S_OK : E_FAIL;
}

HRESULT ScaleObject::ContextSensitiveHelp(BOOL) {
  return E_NOTIMPL;
}

HRESULT ScaleObject::ReactivateAndUndo() {
  return INPLACE_E_NOTUNDOABLE;
}

HRESULT ScaleObject::TranslateAccelerator(LPMSG) {
  return S_FALSE;  // no accelerators
}

HRESULT ScaleObject::OnFrameWindowActivate(BOOL) {
  return S_OK;
}

HRESULT ScaleObject::OnDocWindowActivate(BOOL) {
  return S_OK;
}

HRESULT ScaleObject::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) {
  return S_OK;  // no tools to place
}

HRESULT ScaleObject::EnableModeless(BOOL) {
  return S_OK;  // no dialogs of its own
}

// What a form host would otherwise ask for in a dozen calls: the site, the sinks, the ambient
// colours in; the misc status, the view status and the sinks' cookies out.
HRESULT ScaleObject::QuickActivate(QACONTAINER* container, QACONTROL* result) {
  if (!container || !result) return E_POINTER;
  if (container->cbSize < offsetof(QACONTAINER, colorBack) + sizeof container->colorBack ||
      result->cbSize < sizeof(QACONTROL)) {
    return E_INVALIDARG;
  }
  const ULONG resultSize = result->cbSize;
  *result = QACONTROL{};
  result->cbSize = resultSize;
  if (HRESULT hr = SetClientSite(container->pClientSite); FAILED(hr)) return hr;
  foreColour_ = container->colorFore;  // the ambients as the container hands them over
  backColour_ = container->colorBack;
  if (container->pAdviseSink) SetAdvise(DVASPECT_CONTENT, 0, container->pAdviseSink);
  if (container->pPropertyNotifySink) {
    propertyNotify_.Advise(container->pPropertyNotifySink, &result->dwPropNotifyCookie);
  }
  if (container->pUnkEventSink) {
    if (HRESULT hr = events_.Advise(container->pUnkEventSink, &result->dwEventCookie); FAILED(hr)) {
      return hr;
    }
  }
  result->dwMiscStatus = MiscStatus();
  result->dwViewStatus = VIEWSTATUS_OPAQUE | VIEWSTATUS_SOLIDBKGND;
  return S_OK;
}

HRESULT ScaleObject::SetContentExtent(LPSIZEL size) {
  return SetExtent(DVASPECT_CONTENT, size);
}

HRESULT ScaleObject::GetContentExtent(LPSIZEL size) {
  return GetExtent(DVASPECT_CONTENT, size);
}

// The container's ambient colours, where its site offers them as a dispatch interface.
void ScaleObject::ReadAmbientColours() {
  if (!clientSite_) return;
  IDispatch* ambients = nullptr;
  if (FAILED(clientSite_->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&ambients)))) {
    return;
  }
  for (auto [id, colour] : {std::pair{DISPID_AMBIENT_BACKCOLOR, &backColour_},
                            std::pair{DISPID_AMBIENT_FORECOLOR, &foreColour_}}) {
    DISPPARAMS none{};
    VARIANT value;
    VariantInit(&value);
    if (SUCCEEDED(ambients->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none,
                                   &value, nullptr, nullptr)) &&
        SUCCEEDED(VariantChangeType(&value, &value, 0, VT_I4))) {
      *colour = static_cast<OLE_COLOR>(value.lVal);
    }
    VariantClear(&value);
  }
  ambients->Release();
  if (window_) InvalidateRect(window_, nullptr, FALSE);
}

}  // namespace scalelink::com
