// Both message-box DLLs as a host sees them: each loaded by path, its class found in the type
// library it embeds and called late-bound through IDispatch, as a script calls it. Every box is
// answered from inside its own modal loop: a thread hook sees the box activate and posts the
// answer (a click, an access key or a close) to a window of this program, which the box's loop
// dispatches. Needs a display (Xvfb under wine).
//
// alertpane_box.exe            the tests
// alertpane_box.exe --press C  answers the next box of any process by clicking the button with
//                              caption C, and prints the box's client width (for the scripted
//                              host, which cannot answer its own box)
#include <windows.h>

#include <objidl.h>  // before gdiplus.h, which needs it and does not include it

#include <gdiplus.h>
#include <gtest/gtest.h>
#include <ole2.h>

#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "msgbox/form_layout.h"
#include "msgbox/win32/form.h"

namespace {

using namespace scalelink::msgbox;

std::wstring Wide(const char* utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring text(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), n);
  return text;
}

std::wstring WindowText(HWND hwnd) {
  wchar_t text[128] = {};
  GetWindowTextW(hwnd, text, 128);
  return text;
}

// The visible button of that caption (Cancel and Abort share their Persian one).
HWND ButtonCaptioned(HWND box, const std::wstring& caption) {
  for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
    if (IsWindowVisible(c) && WindowText(c) == caption) return c;
  }
  return nullptr;
}

int Px(int twips) {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return TwipsToPixels(twips, dpi);
}

// The client area of a (mirrored) box in screen coordinates; its frame is the same on both sides.
RECT ClientOnScreen(HWND box) {
  RECT outer, client;
  GetWindowRect(box, &outer);
  GetClientRect(box, &client);
  const int side = ((outer.right - outer.left) - client.right) / 2;
  const int top = outer.bottom - side - client.bottom;
  return {outer.left + side, top, outer.left + side + client.right, top + client.bottom};
}

// What to do with the next box once its loop runs; the box is answered by then or closed by the
// watchdog.
std::function<void(HWND)> gOnShow;
HWND gDriver = nullptr;
HHOOK gHook = nullptr;
constexpr UINT kBoxShown = WM_APP + 1;
constexpr UINT_PTR kWatchdog = 1;

bool IsBox(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return std::wstring(name) == kFormClass;
}

LRESULT CALLBACK OnCbt(int code, WPARAM wp, LPARAM lp) {
  if (code == HCBT_ACTIVATE && IsBox(reinterpret_cast<HWND>(wp)))
    PostMessageW(gDriver, kBoxShown, wp, 0);
  return CallNextHookEx(gHook, code, wp, lp);
}

LRESULT CALLBACK OnDriver(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  if (message == kBoxShown && gOnShow) {
    auto action = std::move(gOnShow);
    gOnShow = nullptr;
    action(reinterpret_cast<HWND>(wp));
    return 0;
  }
  if (message == WM_TIMER && wp == kWatchdog) {
    // A box nobody answered: close it, so the test fails instead of hanging.
    KillTimer(hwnd, kWatchdog);
    if (HWND box = FindWindowW(kFormClass, nullptr)) PostMessageW(box, WM_CLOSE, 0, 0);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wp, lp);
}

struct Variant {
  VARIANT v;
  Variant() { VariantInit(&v); }
  explicit Variant(const std::wstring& text) {
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  explicit Variant(LONG value) {
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
  }
  explicit Variant(LONG* byRef) {
    VariantInit(&v);
    v.vt = VT_I4 | VT_BYREF;
    v.plVal = byRef;
  }
  Variant(const Variant& o) {
    VariantInit(&v);
    VariantCopy(&v, const_cast<VARIANT*>(&o.v));
  }
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(&v); }
};

class Build {
 public:
  Build(int number, const FormLayout& layout) : number_(number), layout_(layout) {
    const std::wstring dll = L"alertpane" + std::to_wstring(number) + L".dll";
    module_ = LoadLibraryW(dll.c_str());
    if (!module_) return;
    ITypeLib* library = nullptr;
    if (FAILED(LoadTypeLibEx(dll.c_str(), REGKIND_NONE, &library))) return;
    CLSID clsid{};
    bool found = false;
    for (UINT i = 0; i < library->GetTypeInfoCount() && !found; ++i) {
      TYPEKIND kind;
      BSTR name = nullptr;
      if (FAILED(library->GetTypeInfoType(i, &kind)) || kind != TKIND_COCLASS) continue;
      library->GetDocumentation(static_cast<INT>(i), &name, nullptr, nullptr, nullptr);
      ITypeInfo* info = nullptr;
      TYPEATTR* attr = nullptr;
      if (name && std::wstring(name) == L"clsMessage" &&
          SUCCEEDED(library->GetTypeInfo(i, &info)) && SUCCEEDED(info->GetTypeAttr(&attr))) {
        clsid = attr->guid;
        found = true;
        info->ReleaseTypeAttr(attr);
      }
      if (info) info->Release();
      SysFreeString(name);
    }
    library->Release();
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto get = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
    IClassFactory* factory = nullptr;
    if (!found || !get || FAILED(get(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
      return;
    factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object_));
    factory->Release();
  }
  ~Build() {
    if (object_) object_->Release();
  }

  bool Loaded() const { return object_ != nullptr; }
  int number() const { return number_; }
  const FormLayout& layout() const { return layout_; }

  // Calls a method by name with its leading arguments (the rest take their defaults) and
  // answers the box with `onShow`. The box's result, or `failure` when the call failed.
  short Call(const wchar_t* method, std::vector<Variant> args, std::function<void(HWND)> onShow,
             HRESULT* failure = nullptr) {
    DISPID id = 0;
    LPOLESTR name = const_cast<LPOLESTR>(method);
    HRESULT hr = object_->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    std::vector<VARIANT> reversed;
    for (auto it = args.rbegin(); it != args.rend(); ++it) reversed.push_back(it->v);
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    Variant result;
    gOnShow = std::move(onShow);
    SetTimer(gDriver, kWatchdog, 20000, nullptr);
    if (SUCCEEDED(hr)) {
      hr = object_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result.v,
                           nullptr, nullptr);
    }
    KillTimer(gDriver, kWatchdog);
    gOnShow = nullptr;
    if (failure) *failure = hr;
    EXPECT_HRESULT_SUCCEEDED(hr) << "calling " << WideToUtf8(method);
    EXPECT_EQ(result.v.vt, VT_I2);
    return SUCCEEDED(hr) && result.v.vt == VT_I2 ? result.v.iVal : -100;
  }

  static std::string WideToUtf8(const std::wstring& text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
  }

 private:
  int number_;
  const FormLayout& layout_;
  HMODULE module_ = nullptr;
  IDispatch* object_ = nullptr;
};

class BoxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_HRESULT_SUCCEEDED(OleInitialize(nullptr));
    WNDCLASSW wc{};
    wc.lpfnWndProc = OnDriver;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"alertpane.driver";
    RegisterClassW(&wc);
    gDriver = CreateWindowW(wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            wc.hInstance, nullptr);
    gHook = SetWindowsHookExW(WH_CBT, OnCbt, nullptr, GetCurrentThreadId());
    ASSERT_NE(gDriver, nullptr);
    ASSERT_NE(gHook, nullptr);
    builds_ =
        new std::vector<Build*>{new Build(7, kAlertpane7Layout), new Build(6, kAlertpane6Layout)};
  }
  static void TearDownTestSuite() {
    for (Build* b : *builds_) delete b;
    delete builds_;
    UnhookWindowsHookEx(gHook);
    DestroyWindow(gDriver);
    OleUninitialize();
  }
  static std::vector<Build*>& Builds() { return *builds_; }
  static std::vector<Build*>* builds_;
};

std::vector<Build*>* BoxTest::builds_ = nullptr;

constexpr std::int32_t kGroupCount = 7;

TEST_F(BoxTest, BothBuildsLoadFromTheirTypeLibraries) {
  for (Build* b : Builds()) EXPECT_TRUE(b->Loaded()) << "alertpane" << b->number();
}

// Every group shows its buttons and no other, and a posted click on each answers its code;
// each call starts again from the design (a group that hid Yes leaves it for the next).
TEST_F(BoxTest, EveryGroupAnswersWithItsCodesByClick) {
  for (Build* b : Builds()) {
    ASSERT_TRUE(b->Loaded());
    // -1: a group outside 0 to 6 shows all seven buttons at their design places.
    for (std::int32_t group = -1; group < kGroupCount; ++group) {
      const auto states = GroupButtons(b->layout(), group);
      std::set<std::wstring> expected;
      for (int i = 0; i < kButtonCount; ++i)
        if (states[i].visible) expected.insert(Wide(kButtonSpecs[i].english));
      for (int i = 0; i < kButtonCount; ++i) {
        if (!states[i].visible) continue;
        std::set<std::wstring> shown;
        const std::wstring caption = Wide(kButtonSpecs[i].english);
        const short result = b->Call(
            L"dMsgBox",
            {Variant(std::wstring(L"Choose.")), Variant(std::wstring(L"Title")), Variant(1L),
             Variant(static_cast<LONG>(group)), Variant(static_cast<LONG>(lang_eng))},
            [&](HWND box) {
              for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
                if (IsWindowVisible(c)) shown.insert(WindowText(c));
              PostMessageW(ButtonCaptioned(box, caption), BM_CLICK, 0, 0);
            });
        EXPECT_EQ(result, kButtonSpecs[i].result)
            << "alertpane" << b->number() << " group " << group << " " << kButtonSpecs[i].name;
        EXPECT_EQ(shown, expected) << "alertpane" << b->number() << " group " << group;
      }
    }
  }
}

// The access key of each visible button, typed into the box, presses it: English keys on one
// build, Persian ones on the other (the letter after "&" in the caption).
TEST_F(BoxTest, EveryGroupAnswersWithItsCodesByAccessKey) {
  for (Build* b : Builds()) {
    ASSERT_TRUE(b->Loaded());
    const LONG language = b->number() == 7 ? lang_eng : lang_per;
    for (std::int32_t group = 0; group < kGroupCount; ++group) {
      const auto states = GroupButtons(b->layout(), group);
      for (int i = 0; i < kButtonCount; ++i) {
        if (!states[i].visible) continue;
        const std::wstring caption = Wide(Caption(i, language));
        const short result =
            b->Call(L"xMsgBox",
                    {Variant(std::wstring(L"Choose.")), Variant(std::wstring(L"Title")),
                     Variant(2L), Variant(static_cast<LONG>(group)), Variant(0L), Variant(0L),
                     Variant(8L), Variant(0L), Variant(0L), Variant(0L), Variant(3L), Variant(0L),
                     Variant(0L), Variant(0L), Variant(-1L), Variant(-1L), Variant(language)},
                    [&](HWND box) {
                      // Typed where the keyboard is: the button that has the focus.
                      HWND focus = GetFocus();
                      EXPECT_TRUE(focus && GetParent(focus) == box) << "no button has the focus";
                      PostMessageW(focus ? focus : box, WM_CHAR, caption.at(1), 0);
                    });
        EXPECT_EQ(result, kButtonSpecs[i].result)
            << "alertpane" << b->number() << " group " << group << " " << kButtonSpecs[i].name
            << " language " << language;
      }
    }
  }
}

TEST_F(BoxTest, ClosedWithoutAButtonAnswersMinusOne) {
  for (Build* b : Builds()) {
    ASSERT_TRUE(b->Loaded());
    EXPECT_EQ(b->Call(L"dMsgBox", {Variant(std::wstring(L"Close me."))},
                      [](HWND box) { PostMessageW(box, WM_CLOSE, 0, 0); }),
              -1);
    // Escape and Enter: no button is the cancel button; Enter presses the focused one (the
    // rightmost of Yes and No is Yes).
    EXPECT_EQ(b->Call(L"dMsgBox",
                      {Variant(std::wstring(L"Keys.")), Variant(std::wstring(L"")), Variant(1L),
                       Variant(static_cast<LONG>(msgYesNo))},
                      [](HWND box) {
                        PostMessageW(GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0);
                        PostMessageW(GetFocus(), WM_KEYDOWN, VK_RETURN, 0);
                        (void)box;
                      }),
              msgYes);
  }
}

// A host that quits while the box shows: the box closes with -1 and the quit reaches the host's
// own loop after the call.
TEST_F(BoxTest, AQuitWhileTheBoxShowsClosesItAndIsKept) {
  Build* b = Builds()[1];
  ASSERT_TRUE(b->Loaded());
  EXPECT_EQ(
      b->Call(L"dMsgBox", {Variant(std::wstring(L"Quit."))}, [](HWND) { PostQuitMessage(7); }), -1);
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(FindWindowW(kFormClass, nullptr), nullptr) << "the box is gone";
}

// dMsgBox centres the box on the screen; xMsgBox puts it at the twips it is given, 0 included.
TEST_F(BoxTest, PlacesTheBoxInTwips) {
  const int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
  for (Build* b : Builds()) {
    ASSERT_TRUE(b->Loaded());
    RECT centred{};
    b->Call(L"dMsgBox", {Variant(std::wstring(L"Centred."))}, [&](HWND box) {
      GetWindowRect(box, &centred);
      PostMessageW(box, WM_CLOSE, 0, 0);
    });
    EXPECT_NEAR((centred.left + centred.right) / 2, screenW / 2, 2) << "alertpane" << b->number();
    EXPECT_NEAR((centred.top + centred.bottom) / 2, screenH / 2, 2) << "alertpane" << b->number();

    for (LONG twips : {0L, 1500L}) {
      LONG x = twips, y = twips;
      RECT placed{};
      b->Call(
          L"xMsgBox",
          {Variant(std::wstring(L"Placed.")), Variant(std::wstring(L"T")), Variant(1L), Variant(3L),
           Variant(0L), Variant(0L), Variant(8L), Variant(0L), Variant(0L), Variant(0L),
           Variant(3L), Variant(0L), Variant(0L), Variant(0L), Variant(&x), Variant(&y)},
          [&](HWND box) {
            GetWindowRect(box, &placed);
            PostMessageW(box, WM_CLOSE, 0, 0);
          });
      EXPECT_NEAR(placed.left, Px(twips), 1) << twips << " twips";
      EXPECT_NEAR(placed.top, Px(twips), 1) << twips << " twips";
      EXPECT_EQ(x, twips) << "xLeft is read, never written";
    }
  }
}

// Saves the picture of a box (its client area, buttons included) as PNG.
bool SavePng(HBITMAP bitmap, const std::wstring& path) {
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return false;
  bool saved = false;
  {
    Gdiplus::Bitmap picture(bitmap, nullptr);
    const CLSID png = {
        0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
    saved = picture.Save(path.c_str(), &png, nullptr) == Gdiplus::Ok;
  }
  Gdiplus::GdiplusShutdown(token);
  return saved;
}

// The boxes of the README's pictures, the same as the Qt build's.
struct Picture {
  int build;
  LONG language;
  const char* message;
  const char* title;
  LONG icon;
  LONG group;
};

const Picture kPictures[] = {
    {7, lang_per,
     "تغییرات فاکتور "
     "ذخیره نشده است. آیا "
     "پیش از بستن ذخیره "
     "شود؟",
     "ذخیره", msgDisk, msgYesNoCancel},
    {7, lang_eng, "The backup disk could not be read. Check the cable and try again.", "Backup",
     msgHardDrive, msgAbortRetryIgnore},
    {6, lang_per,
     "رمز عبور نادرست "
     "است. دوباره تلاش "
     "می‌کنید؟",
     "ورود", msgLocked, msgYesNo},
    {6, lang_eng, "Three scales are connected. All sales up to now have been collected.", "Scales",
     msgNetwork, msgokonly},
};

// Each part of the box sits where the shared design puts it (the design the Qt form is drawn
// from), within a pixel or two; the printed picture shows the line and the button colours there.
// With ALERTPANE_SHOTS=<folder> the pictures are saved as alertpane<N>-<fa|en>.png.
TEST_F(BoxTest, PartsSitWhereTheDesignPutsThem) {
  const char* shots = std::getenv("ALERTPANE_SHOTS");
  for (const Picture& p : kPictures) {
    Build* b = Builds()[p.build == 7 ? 0 : 1];
    ASSERT_TRUE(b->Loaded());
    const FormLayout& d = b->layout();
    const std::string name =
        "alertpane" + std::to_string(p.build) + (p.language == lang_eng ? "-en" : "-fa");
    b->Call(L"dMsgBox",
            {Variant(Wide(p.message)), Variant(Wide(p.title)), Variant(p.icon), Variant(p.group),
             Variant(p.language)},
            [&](HWND box) {
              const RECT client = ClientOnScreen(box);
              const int w = client.right - client.left, h = client.bottom - client.top;
              EXPECT_NEAR(w, Px(d.width), 1) << name;
              EXPECT_NEAR(h, Px(d.height), 1) << name;
              const auto states = GroupButtons(d, p.group);
              int lastVisible = -1;
              for (int i = 0; i < kButtonCount; ++i) {
                if (!states[i].visible) continue;
                lastVisible = i;
                HWND button = ButtonCaptioned(box, Wide(Caption(i, p.language)));
                ASSERT_NE(button, nullptr) << name << " " << kButtonSpecs[i].name;
                RECT r;
                GetWindowRect(button, &r);
                EXPECT_NEAR(r.left - client.left, Px(states[i].left), 2) << kButtonSpecs[i].name;
                EXPECT_NEAR(r.top - client.top, Px(d.buttonTop), 2) << kButtonSpecs[i].name;
                EXPECT_NEAR(r.right - r.left, Px(d.buttons[i].width), 2) << kButtonSpecs[i].name;
                EXPECT_NEAR(r.bottom - r.top, Px(d.buttonHeight), 2) << kButtonSpecs[i].name;
              }
              HDC screen = GetDC(nullptr);
              HDC memory = CreateCompatibleDC(screen);
              HBITMAP bitmap = CreateCompatibleBitmap(screen, w, h);
              ReleaseDC(nullptr, screen);
              HGDIOBJ old = SelectObject(memory, bitmap);
              SendMessageW(box, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory),
                           PRF_CLIENT | PRF_CHILDREN);
              if (d.hasLine) {
                EXPECT_EQ(GetPixel(memory, Px(d.lineLeft) + 10, Px(d.lineTop)),
                          static_cast<COLORREF>(d.lineColor))
                    << name << " Line1";
              }
              // Inside a button's raised edge and focus rectangle, left of its caption.
              EXPECT_EQ(GetPixel(memory, Px(states[lastVisible].left) + 6, Px(d.buttonTop) + 6),
                        static_cast<COLORREF>(d.buttonBack))
                  << name << " " << kButtonSpecs[lastVisible].name;
              SelectObject(memory, old);
              if (shots) {
                EXPECT_TRUE(SavePng(bitmap, Wide(shots) + L"\\" + Wide(name.c_str()) + L".png"));
              }
              DeleteObject(bitmap);
              DeleteDC(memory);
              PostMessageW(box, WM_CLOSE, 0, 0);
            });
  }
}

// The icon area of a box's printed picture.
std::vector<COLORREF> IconPixels(HWND box, const FormLayout& d) {
  RECT client;
  GetClientRect(box, &client);
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, client.right, client.bottom);
  ReleaseDC(nullptr, screen);
  HGDIOBJ old = SelectObject(memory, bitmap);
  SendMessageW(box, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(memory), PRF_CLIENT);
  std::vector<COLORREF> pixels;
  for (int y = Px(d.icon.top); y < Px(d.icon.top + d.icon.height); ++y)
    for (int x = Px(d.icon.left); x < Px(d.icon.left + d.icon.width); ++x)
      pixels.push_back(GetPixel(memory, x, y));
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  return pixels;
}

// Icon numbers below 1 show the first picture, above 46 the last.
TEST_F(BoxTest, OutOfRangeIconsShowTheNearestPicture) {
  Build* b = Builds()[0];
  ASSERT_TRUE(b->Loaded());
  std::vector<std::vector<COLORREF>> shown;
  for (LONG icon : {1L, 0L, -5L, 46L, 47L, 2L}) {
    b->Call(L"dMsgBox",
            {Variant(std::wstring(L"Icon.")), Variant(std::wstring(L"")), Variant(icon)},
            [&](HWND box) {
              shown.push_back(IconPixels(box, b->layout()));
              PostMessageW(box, WM_CLOSE, 0, 0);
            });
  }
  ASSERT_EQ(shown.size(), 6u);
  EXPECT_EQ(shown[1], shown[0]) << "icon 0";
  EXPECT_EQ(shown[2], shown[0]) << "icon -5";
  EXPECT_EQ(shown[4], shown[3]) << "icon 47";
  EXPECT_NE(shown[5], shown[0]) << "icons 1 and 2 differ, so the comparison means something";
  EXPECT_NE(shown[3], shown[0]);
}

// --press CAPTION: waits (up to a minute) for a box of any process, clicks the button with that
// caption and prints the box's client width.
int PressNextBox(const std::wstring& caption) {
  const DWORD deadline = GetTickCount() + 60000;
  for (;;) {
    HWND box = FindWindowW(kFormClass, nullptr);
    HWND button = box ? ButtonCaptioned(box, caption) : nullptr;
    if (button && IsWindowVisible(box)) {
      RECT client;
      GetClientRect(box, &client);
      std::printf("width=%ld\n", client.right);
      std::fflush(stdout);
      PostMessageW(button, BM_CLICK, 0, 0);
      return 0;
    }
    if (static_cast<LONG>(GetTickCount() - deadline) >= 0) return 1;
    Sleep(50);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--press") return PressNextBox(Wide(argv[2]));
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
