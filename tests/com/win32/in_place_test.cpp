// In-place activation as a form host drives it: the verbs, the control's own window in the host's
// window, UI activation through the frame, quick activation, and the face the window shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "com_client.h"

namespace scalelink::com::test {
namespace {

// A form's site for one control: it offers a window and a place, and writes down what it heard.
class FormSite final : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame {
 public:
  // Serves one control as its client site, its in-place site and its frame at once. All three
  // report the same window and the same place, and every callback that matters is appended to
  // heard.
  explicit FormSite(HWND window, RECT place) : window_(window), place_(place) {}

  // Clearing *out first means an unknown IID leaves it null and yields E_NOINTERFACE. IOleWindow
  // is handed out through the IOleInPlaceSite base and IOleInPlaceUIWindow through the
  // IOleInPlaceFrame base, because both bases derive from IOleWindow and a direct cast to it would
  // be ambiguous.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IOleClientSite)) {
      *out = static_cast<IOleClientSite*>(this);
    } else if (IsEqualIID(iid, IID_IOleInPlaceSite) || IsEqualIID(iid, IID_IOleWindow)) {
      *out = static_cast<IOleInPlaceSite*>(this);
    } else if (IsEqualIID(iid, IID_IOleInPlaceFrame) || IsEqualIID(iid, IID_IOleInPlaceUIWindow)) {
      *out = static_cast<IOleInPlaceFrame*>(this);
    }
    return *out ? S_OK : E_NOINTERFACE;
  }
  // Fixed counts with no deletion: the site lives on the test's stack, so its lifetime is the
  // enclosing scope, and the control must be unsited before that scope ends.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  // IOleClientSite
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // IOleWindow of both the site and the frame
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    *window = window_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // IOleInPlaceSite
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override {
    // Recorded even when declining, so the declined test can see that the control asked. Returning
    // S_FALSE is the refusal.
    heard.push_back("CanInPlaceActivate");
    return allowed ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return Heard("OnInPlaceActivate"); }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return Heard("OnUIActivate"); }
  // Hands back this object as the frame, no separate document window, and the same place for both
  // the position and the clip.
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc,
                                             LPRECT position, LPRECT clip,
                                             LPOLEINPLACEFRAMEINFO) override {
    *frame = this;
    *doc = nullptr;
    *position = place_;
    *clip = place_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return Heard("OnUIDeactivate"); }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return Heard("OnInPlaceDeactivate"); }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT) override { return S_OK; }

  // IOleInPlaceUIWindow, IOleInPlaceFrame
  HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
  // With no border space to give, the control cannot claim toolbar room.
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override {
    return INPLACE_E_NOTOOLSPACE;
  }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* active, LPCOLESTR) override {
    // Separate entries for setting and clearing the active object, so a step can tell UI
    // activation from UI deactivation.
    return Heard(active ? "SetActiveObject" : "SetActiveObject(none)");
  }
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
  // S_FALSE means the keystroke is not handled by the frame.
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

  // Returns everything heard so far and empties the record, so each step's expectation sees only
  // the callbacks it caused.
  std::vector<std::string> Take() { return std::exchange(heard, {}); }
  bool allowed = true;
  std::vector<std::string> heard;

 private:
  HRESULT Heard(const char* what) {
    heard.push_back(what);
    return S_OK;
  }
  HWND window_;
  RECT place_;
};

// A form window to place the control in (not shown: the control's own visibility is its style).
class Form {
 public:
  // A top-level STATIC window created without WS_VISIBLE, so it is never shown. It can come back
  // null where no display exists, as the first test checks.
  Form() {
    window_ = CreateWindowExW(0, L"STATIC", L"form", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0,
                              400, 300, nullptr, nullptr, nullptr, nullptr);
  }
  // Destroying the form also destroys any child window the control placed in it.
  ~Form() { DestroyWindow(window_); }
  HWND get() const { return window_; }

 private:
  HWND window_;
};

// 1200 x 495 twips in the screen's pixels.
SIZE ControlPixels() {
  // MulDiv(twips, dots per inch, 1440) converts twips to pixels with rounding. At 96 dpi, 1200 ×
  // 96 / 1440 = 80 and 495 × 96 / 1440 = 33.
  HDC screen = GetDC(nullptr);
  const SIZE size{MulDiv(1200, GetDeviceCaps(screen, LOGPIXELSX), 1440),
                  MulDiv(495, GetDeviceCaps(screen, LOGPIXELSY), 1440)};
  ReleaseDC(nullptr, screen);
  return size;
}

bool Shown(HWND window) {
  // Reads the WS_VISIBLE bit itself rather than calling IsWindowVisible. IsWindowVisible also
  // requires every parent to be visible, and the form never is.
  return (GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) != 0;
}

using Heard = std::vector<std::string>;

TEST(InPlace, TheVerbsActivateShowAndHideTheControlsOwnWindow) {
  Form form;
  ASSERT_NE(form.get(), nullptr) << "wine needs a display for windows";
  const RECT place{10, 20, 500, 400};  // larger than the control: it keeps its own size
  FormSite site(form.get(), place);
  Ptr<_ZelvorScaleOCX3> c = CreateControl();
  Ptr<IOleObject> ole;
  ASSERT_EQ(c->QueryInterface(IID_IOleObject, ole.OutVoid()), S_OK);
  Ptr<IOleInPlaceObject> inPlace;
  ASSERT_EQ(c->QueryInterface(IID_IOleInPlaceObject, inPlace.OutVoid()), S_OK);
  ASSERT_EQ(ole->SetClientSite(&site), S_OK);
  HWND own = nullptr;
  // Asking for the window before activation must fail, not hand back a null window.
  EXPECT_EQ(inPlace->GetWindow(&own), E_FAIL) << "no window before activation";

  ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, form.get(), &place), S_OK);
  // Plain in-place activation asks permission and reports activation; it does not UI-activate.
  EXPECT_EQ(site.Take(), (Heard{"CanInPlaceActivate", "OnInPlaceActivate"}));
  ASSERT_EQ(inPlace->GetWindow(&own), S_OK);
  EXPECT_EQ(GetParent(own), form.get());
  EXPECT_TRUE(Shown(own));
  RECT r;
  GetWindowRect(own, &r);
  // Passing two points maps both corners of the screen rectangle into the form's client
  // coordinates.
  MapWindowPoints(nullptr, form.get(), reinterpret_cast<POINT*>(&r), 2);
  const SIZE size = ControlPixels();
  EXPECT_EQ(r.left, place.left);
  EXPECT_EQ(r.top, place.top);
  // The width and height follow the control's fixed size in pixels, not the 490 × 380 place.
  EXPECT_EQ(r.right - r.left, size.cx);
  EXPECT_EQ(r.bottom - r.top, size.cy);

  struct Step {
    LONG verb;
    HRESULT result;
    Heard heard;
    bool shown;
  };
  // The steps share state and must run in order. UI activation happens once; the repeat hears
  // nothing. HIDE from the UI-active state clears the active object and then UI-deactivates. SHOW,
  // HIDE, PRIMARY and INPLACEACTIVATE only toggle or keep visibility. OPEN fails with the window
  // untouched. Verb 7 is unknown and returns OLEOBJ_S_INVALIDVERB, a success code.
  const Step steps[] = {
      {OLEIVERB_UIACTIVATE, S_OK, {"OnUIActivate", "SetActiveObject"}, true},
      {OLEIVERB_UIACTIVATE, S_OK, {}, true},  // already active
      {OLEIVERB_HIDE, S_OK, {"SetActiveObject(none)", "OnUIDeactivate"}, false},
      {OLEIVERB_SHOW, S_OK, {}, true},
      {OLEIVERB_HIDE, S_OK, {}, false},
      {OLEIVERB_PRIMARY, S_OK, {}, true},
      {OLEIVERB_INPLACEACTIVATE, S_OK, {}, true},
      {OLEIVERB_OPEN, E_NOTIMPL, {}, true},  // no window outside its container
      {7, OLEOBJ_S_INVALIDVERB, {}, true},
  };
  for (const Step& s : steps) {
    // Tags every failure inside the loop with the verb being tried.
    SCOPED_TRACE("verb " + std::to_string(s.verb));
    EXPECT_EQ(ole->DoVerb(s.verb, nullptr, &site, 0, form.get(), &place), s.result);
    EXPECT_EQ(site.Take(), s.heard);
    HWND now = nullptr;
    ASSERT_EQ(inPlace->GetWindow(&now), S_OK);
    // Every verb keeps the same window handle; none of them recreates the window.
    EXPECT_EQ(now, own) << "one window for the whole activation";
    EXPECT_EQ(Shown(own), s.shown);
  }

  // Moved, and cut by a clip rectangle that hides all but its first ten pixels across.
  const RECT moved{30, 40, 300, 300};
  // The clip runs from x 30 to x 40, so only 10 pixels across stay visible.
  const RECT clip{30, 40, 40, 300};
  ASSERT_EQ(inPlace->SetObjectRects(&moved, &clip), S_OK);
  GetWindowRect(own, &r);
  MapWindowPoints(nullptr, form.get(), reinterpret_cast<POINT*>(&r), 2);
  EXPECT_EQ(r.left, moved.left);
  EXPECT_EQ(r.top, moved.top);
  RECT visible{};
  // A rectangular window region reports SIMPLEREGION. Its box being 10 wide shows the clip became
  // the window's region while the window kept its position.
  EXPECT_EQ(GetWindowRgnBox(own, &visible), SIMPLEREGION);
  EXPECT_EQ(visible.right - visible.left, 10);

  ASSERT_EQ(ole->Close(OLECLOSE_NOSAVE), S_OK);
  // Only in-place deactivation is heard, because the earlier HIDE step already ended UI
  // activation.
  EXPECT_EQ(site.Take(), (Heard{"OnInPlaceDeactivate"}));
  EXPECT_FALSE(IsWindow(own));
  EXPECT_EQ(inPlace->GetWindow(&own), E_FAIL);
  // The site is unset while the stack-allocated FormSite is still alive.
  ole->SetClientSite(nullptr);
}

TEST(InPlace, ASiteThatDeclinesGetsNoWindow) {
  Form form;
  const RECT place{0, 0, 100, 40};
  FormSite site(form.get(), place);
  site.allowed = false;
  Ptr<_ZelvorScaleOCX3> c = CreateControl();
  Ptr<IOleObject> ole;
  ASSERT_EQ(c->QueryInterface(IID_IOleObject, ole.OutVoid()), S_OK);
  ASSERT_EQ(ole->SetClientSite(&site), S_OK);
  // When the site declines, SHOW fails, and the control stops after asking, with no activation
  // callbacks and no window.
  EXPECT_TRUE(FAILED(ole->DoVerb(OLEIVERB_SHOW, nullptr, &site, 0, form.get(), &place)));
  EXPECT_EQ(site.Take(), (Heard{"CanInPlaceActivate"}));
  Ptr<IOleInPlaceObject> inPlace;
  ASSERT_EQ(c->QueryInterface(IID_IOleInPlaceObject, inPlace.OutVoid()), S_OK);
  HWND own = nullptr;
  EXPECT_EQ(inPlace->GetWindow(&own), E_FAIL);
  ole->SetClientSite(nullptr);
}

// The pixels of a 32-bit bitmap of w x h that paint() drew into.
template <class Paint>
std::vector<DWORD> Render(int w, int h, Paint paint) {
  // Draws into a top-down 32-bit DIB of w × h and copies the pixels out before the bitmap is
  // freed. Pixel (x, y) sits at index y × w + x.
  HDC dc = CreateCompatibleDC(nullptr);
  BITMAPINFO bmi{};
  bmi.bmiHeader = {sizeof(BITMAPINFOHEADER), w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(dc, bitmap);
  paint(dc);
  // Batched GDI output must reach the bits before they are copied.
  GdiFlush();
  const auto* p = static_cast<const DWORD*>(bits);
  std::vector<DWORD> pixels(p, p + w * h);
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
  return pixels;
}

TEST(InPlace, TheWindowShowsTheFaceAHostDraws) {
  Form form;
  const RECT place{0, 0, 200, 100};
  FormSite site(form.get(), place);
  Ptr<_ZelvorScaleOCX3> c = CreateControl();
  Ptr<IOleObject> ole;
  ASSERT_EQ(c->QueryInterface(IID_IOleObject, ole.OutVoid()), S_OK);
  ASSERT_EQ(ole->SetClientSite(&site), S_OK);
  ASSERT_EQ(ole->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, form.get(), &place), S_OK);
  Ptr<IOleInPlaceObject> inPlace;
  ASSERT_EQ(c->QueryInterface(IID_IOleInPlaceObject, inPlace.OutVoid()), S_OK);
  HWND own = nullptr;
  ASSERT_EQ(inPlace->GetWindow(&own), S_OK);
  RECT client;
  GetClientRect(own, &client);
  // A client rectangle always starts at (0, 0), so right and bottom are the width and height.
  const int w = client.right, h = client.bottom;

  const std::vector<DWORD> byWindow = Render(w, h, [&](HDC dc) {
    // WM_PRINTCLIENT with PRF_CLIENT asks the control's window to paint its client area into the
    // given DC, which lets the window's own painting be compared with IViewObject::Draw at the
    // same size.
    SendMessageW(own, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);
  });
  Ptr<IViewObject2> view;
  ASSERT_EQ(c->QueryInterface(IID_IViewObject2, view.OutVoid()), S_OK);
  const std::vector<DWORD> byHost = Render(w, h, [&](HDC dc) {
    const RECTL bounds{0, 0, w, h};
    view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0);
  });
  EXPECT_TRUE(byWindow == byHost) << "the same face in the window and in the host's context";
  // Compares the count of pixels equal to the centre pixel with the total. For example, with w =
  // 80 and h = 33 the centre index is 80 × 16 + 40 = 1320. A uniform bitmap would make every pixel
  // match.
  EXPECT_NE(static_cast<std::size_t>(
                std::count(byWindow.begin(), byWindow.end(), byWindow[w * (h / 2) + w / 2])),
            byWindow.size())
      << "a face, not an empty rectangle";
  // Deactivates and destroys the window, then unsites the control before the stack site goes away.
  ole->Close(OLECLOSE_NOSAVE);
  ole->SetClientSite(nullptr);
}

// A host's handler of the events: only counted here.
class CountingSink final : public DispatchSink {
 public:
  // Answers to IDispatch and to the event dispinterface, so the events connection point accepts
  // it. Invoke accepts every call.
  CountingSink() : DispatchSink({IID_IDispatch, DIID___ZelvorScaleOCX3}) {}
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return S_OK;
  }
};

TEST(QuickActivate, SitesTheControlConnectsTheSinkAndTakesTheAmbientColours) {
  Form form;
  FormSite site(form.get(), RECT{0, 0, 100, 40});
  CountingSink sink;
  Ptr<_ZelvorScaleOCX3> c = CreateControl();
  Ptr<IQuickActivate> quick;
  ASSERT_EQ(c->QueryInterface(IID_IQuickActivate, quick.OutVoid()), S_OK);
  QACONTAINER container{};
  // Both structures carry their size; the control checks the size it is given, as the tooSmall
  // call shows.
  container.cbSize = sizeof container;
  container.pClientSite = &site;
  container.pUnkEventSink = &sink;
  // COLORREF stores colours as 0x00BBGGRR, so RGB(0, 0, 255) is 0x00FF0000. A 32-bit DIB pixel
  // stores 0x00RRGGBB, so the same blue reads back as 0x0000FF at the check below.
  container.colorBack = RGB(0, 0, 255);
  container.colorFore = RGB(255, 255, 0);
  QACONTROL result{};
  result.cbSize = sizeof result;
  ASSERT_EQ(quick->QuickActivate(&container, &result), S_OK);

  Ptr<IOleObject> ole;
  ASSERT_EQ(c->QueryInterface(IID_IOleObject, ole.OutVoid()), S_OK);
  Ptr<IOleClientSite> sited;
  ASSERT_EQ(ole->GetClientSite(sited.Out()), S_OK);
  // Quick activation sited the control with the very site object passed in.
  EXPECT_EQ(sited.get(), static_cast<IOleClientSite*>(&site));
  DWORD misc = 0;
  ole->GetMiscStatus(DVASPECT_CONTENT, &misc);
  // The miscellaneous status reported by QuickActivate matches GetMiscStatus and asks to be
  // activated when visible.
  EXPECT_EQ(result.dwMiscStatus, misc);
  EXPECT_TRUE(misc & OLEMISC_ACTIVATEWHENVISIBLE);
  Ptr<IConnectionPoint> events = ConnectionPointOf(c.get(), DIID___ZelvorScaleOCX3);
  ASSERT_TRUE(events);
  // The returned cookie ends a real connection, which shows that the sink passed in pUnkEventSink
  // was advised.
  EXPECT_EQ(events->Unadvise(result.dwEventCookie), S_OK) << "the sink was connected";

  Ptr<IViewObject2> view;
  ASSERT_EQ(c->QueryInterface(IID_IViewObject2, view.OutVoid()), S_OK);
  const std::vector<DWORD> face = Render(60, 30, [&](HDC dc) {
    const RECTL bounds{0, 0, 60, 30};
    view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, dc, &bounds, nullptr, nullptr, 0);
  });
  // Pixel (2, 2) sits at index 60 × 2 + 2 = 122 in the 60-pixel-wide top-down bitmap.
  EXPECT_EQ(face[60 * 2 + 2] & 0xFFFFFF, 0x0000FFu) << "the container's background (blue)";

  QACONTROL tooSmall{};
  // A size of 8 is below what the control requires of a QACONTROL, so it is rejected with
  // E_INVALIDARG.
  tooSmall.cbSize = 8;
  EXPECT_EQ(quick->QuickActivate(&container, &tooSmall), E_INVALIDARG);
  ole->SetClientSite(nullptr);
}

}  // namespace
}  // namespace scalelink::com::test
