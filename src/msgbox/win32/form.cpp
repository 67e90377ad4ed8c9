#include "msgbox/win32/form.h"

#include <objidl.h>  // before gdiplus.h, which needs it and does not include it

#include <gdiplus.h>
#include <shlwapi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "msgbox/form_layout.h"

namespace scalelink::msgbox {
namespace {

constexpr int kFirstButtonId = 100;  // clear of IDOK and IDCANCEL, which the dialog keys send

std::wstring Wide(const char* utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  std::wstring text(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), n);
  return text;
}

// A text reads right to left when its first strong letter does (an English message keeps its
// full stop on the right).
bool ReadsRightToLeft(const std::wstring& text) {
  if (text.empty()) return false;
  std::vector<WORD> types(text.size());
  if (!GetStringTypeW(CT_CTYPE2, text.data(), static_cast<int>(text.size()), types.data()))
    return false;
  for (WORD t : types) {
    if (t == C2_RIGHTTOLEFT) return true;
    if (t == C2_LEFTTORIGHT) return false;
  }
  return false;
}

// GDI+ decodes the PNG pictures. Started once and left running: it may not be shut down while a
// DLL is being unloaded.
bool StartGdiplus() {
  static const bool started = [] {
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    return Gdiplus::GdiplusStartup(&token, &input, nullptr) == Gdiplus::Ok;
  }();
  return started;
}

// A PNG resource of the DLL (rasterized from the SVG pictures at build time). GDI+ reads the
// stream lazily, so the stream lives as long as the bitmap.
class Picture {
 public:
  Picture(HINSTANCE module, const wchar_t* name) {
    HRSRC found = FindResourceW(module, name, MAKEINTRESOURCEW(10));  // RT_RCDATA
    if (!found || !StartGdiplus()) return;
    const void* bytes = LockResource(LoadResource(module, found));
    if (!bytes) return;
    stream_ = SHCreateMemStream(static_cast<const BYTE*>(bytes), SizeofResource(module, found));
    if (!stream_) return;
    bitmap_.reset(Gdiplus::Bitmap::FromStream(stream_));
    if (bitmap_ && bitmap_->GetLastStatus() != Gdiplus::Ok) bitmap_.reset();
  }
  ~Picture() {
    bitmap_.reset();
    if (stream_) stream_->Release();
  }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;

  // Stretched over `box`, or with its proportions kept and centred in it.
  void Draw(Gdiplus::Graphics& g, const RECT& box, bool stretch) const {
    if (!bitmap_) return;
    int w = box.right - box.left, h = box.bottom - box.top;
    int x = box.left, y = box.top;
    if (!stretch) {
      const double scale = std::min(static_cast<double>(w) / bitmap_->GetWidth(),
                                    static_cast<double>(h) / bitmap_->GetHeight());
      const int fw = static_cast<int>(std::lround(bitmap_->GetWidth() * scale));
      const int fh = static_cast<int>(std::lround(bitmap_->GetHeight() * scale));
      x += (w - fw) / 2;
      y += (h - fh) / 2;
      w = fw;
      h = fh;
    }
    g.DrawImage(bitmap_.get(), x, y, w, h);
  }

 private:
  IStream* stream_ = nullptr;
  std::unique_ptr<Gdiplus::Bitmap> bitmap_;
};

struct Gdi {
  HGDIOBJ handle = nullptr;
  ~Gdi() {
    if (handle) DeleteObject(handle);
  }
};

class Form {
 public:
  Form(HINSTANCE module, const WideRequest& request)
      : layout_(BuildLayout()),
        module_(module),
        request_(request),
        background_(module, L"BACKGROUND"),
        icon_(module, (L"ICON" + std::to_wstring(ClampIcon(request.imagenum))).c_str()) {
    HDC screen = GetDC(nullptr);
    dpi_ = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (dpi_ <= 0) dpi_ = 96;
    if (screen) ReleaseDC(nullptr, screen);
    title_ = L" " + request.strTitle;
    titleFont_.handle = MakeFont(layout_.titleText);
    messageFont_.handle = MakeFont(layout_.messageText);
    buttonFont_.handle = MakeFont(layout_.buttonText);
    buttonBrush_.handle = CreateSolidBrush(layout_.buttonBack);
    lineBrush_.handle = CreateSolidBrush(layout_.lineColor);
  }

  std::int32_t Run();

 private:
  static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT message, WPARAM wp, LPARAM lp);
  static bool RegisterClassOnce(HINSTANCE module);

  int Px(std::int64_t twips) const { return TwipsToPixels(twips, dpi_); }
  std::int64_t Twips(int pixels) const {
    return static_cast<std::int64_t>(std::llround(pixels * 1440.0 / dpi_));
  }
  RECT Px(const TwipsRect& r) const {
    return {Px(r.left), Px(r.top), Px(r.left) + Px(r.width), Px(r.top) + Px(r.height)};
  }
  HFONT MakeFont(const TextStyle& text) const {
    return CreateFontW(-static_cast<int>(std::lround(text.points * dpi_ / 72.0)), 0, 0, 0,
                       text.bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE, ARABIC_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                       DEFAULT_PITCH | FF_DONTCARE, L"Tahoma");
  }
  void CreateButtons();
  void Paint(HDC dc);
  void PrintButtons(HDC dc);
  void DrawButton(const DRAWITEMSTRUCT& item);
  void Press(int button);

  const FormLayout& layout_;
  HINSTANCE module_;
  const WideRequest& request_;
  int dpi_ = 96;
  std::wstring title_;
  Picture background_;
  Picture icon_;
  Gdi titleFont_, messageFont_, buttonFont_, buttonBrush_, lineBrush_;
  HWND hwnd_ = nullptr;
  std::array<HWND, kButtonCount> buttons_{};
  std::int32_t msgResult_ = -1;  // the code of the button that closed the form
  bool closed_ = false;
};

bool Form::RegisterClassOnce(HINSTANCE module) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  if (GetClassInfoExW(module, kFormClass, &wc)) return true;
  wc.lpfnWndProc = Procedure;
  wc.hInstance = module;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  wc.lpszClassName = kFormClass;
  return RegisterClassExW(&wc) != 0;
}

LRESULT CALLBACK Form::Procedure(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_NCCREATE) {
    auto* form = static_cast<Form*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    form->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
  }
  auto* form = reinterpret_cast<Form*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return form ? form->Handle(message, wp, lp) : DefWindowProcW(hwnd, message, wp, lp);
}

LRESULT Form::Handle(UINT message, WPARAM wp, LPARAM lp) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      Paint(BeginPaint(hwnd_, &ps));
      EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      // The whole box into the caller's DC, buttons included: its picture without the screen.
      Paint(reinterpret_cast<HDC>(wp));
      if (lp & PRF_CHILDREN) PrintButtons(reinterpret_cast<HDC>(wp));
      return 0;
    case WM_ERASEBKGND:
      return 1;  // Paint() covers the whole client area
    case WM_DRAWITEM:
      DrawButton(*reinterpret_cast<const DRAWITEMSTRUCT*>(lp));
      return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(wp);
      if (id >= kFirstButtonId && id < kFirstButtonId + kButtonCount) {
        if (HIWORD(wp) == BN_CLICKED) Press(id - kFirstButtonId);
      } else if (id == IDOK) {
        // Enter presses the button that has the focus; no button is the form's default.
        const int focused = GetDlgCtrlID(GetFocus()) - kFirstButtonId;
        if (focused >= 0 && focused < kButtonCount && IsWindowVisible(buttons_[focused]))
          Press(focused);
      }
      return 0;  // IDCANCEL (Escape): no button is the form's cancel button
    }
    case WM_CLOSE:
      closed_ = true;  // msgResult keeps the -1 of the load
      return 0;
    default:
      return DefWindowProcW(hwnd_, message, wp, lp);
  }
}

void Form::Press(int button) {
  msgResult_ = kButtonSpecs[button].result;
  closed_ = true;
}

void Form::CreateButtons() {
  const auto states = GroupButtons(layout_, request_.buttongroup);
  RECT client;
  GetClientRect(hwnd_, &client);
  // The rightmost visible button reads first in a right-to-left form: it takes the focus, and
  // the tab order (the order of the windows) runs from right to left.
  std::array<int, kButtonCount> order{};
  for (int i = 0; i < kButtonCount; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return states[a].left > states[b].left; });
  for (int i : order) {
    const int left = Px(states[i].left), width = Px(layout_.buttons[i].width);
    // The form mirrors its children's places (x counts from its right edge).
    buttons_[i] = CreateWindowExW(
        0, L"BUTTON", Wide(Caption(i, request_.languageNo)).c_str(),
        WS_CHILD | WS_TABSTOP | BS_OWNERDRAW | (states[i].visible ? WS_VISIBLE : 0),
        client.right - left - width, Px(layout_.buttonTop), width, Px(layout_.buttonHeight), hwnd_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstButtonId + i)), module_, nullptr);
    SendMessageW(buttons_[i], WM_SETFONT, reinterpret_cast<WPARAM>(buttonFont_.handle), FALSE);
  }
}

void Form::Paint(HDC dc) {
  // Drawn in the design's own left-to-right places; pictures keep their sides.
  SetLayout(dc, 0);
  RECT client;
  GetClientRect(hwnd_, &client);
  FillRect(dc, &client, GetSysColorBrush(COLOR_WINDOW));
  {
    Gdiplus::Graphics g(dc);
    g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
    g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHighQuality);
    background_.Draw(g, {0, 0, client.right, Px(layout_.height - layout_.backgroundHeightLess)},
                     true);
    icon_.Draw(g, Px(layout_.icon), false);
  }
  SetBkMode(dc, TRANSPARENT);
  const auto label = [&](const std::wstring& text, const TwipsRect& place, const TextStyle& style,
                         HGDIOBJ font) {
    RECT box = Px(place);
    SelectObject(dc, font);
    SetTextColor(dc, style.color);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box,
              DT_CENTER | DT_TOP | DT_WORDBREAK | DT_NOPREFIX | DT_EDITCONTROL |
                  (ReadsRightToLeft(text) ? DT_RTLREADING : 0));
  };
  label(title_, layout_.title, layout_.titleText, titleFont_.handle);
  label(request_.strMessage, layout_.message, layout_.messageText, messageFont_.handle);
  if (layout_.hasLine) {
    // A line of width n is drawn centred on its coordinate.
    const int top = Px(layout_.lineTop) - layout_.linePixels / 2;
    const RECT line{Px(layout_.lineLeft), top, Px(layout_.lineRight), top + layout_.linePixels};
    FillRect(dc, &line, static_cast<HBRUSH>(lineBrush_.handle));
  }
}

void Form::PrintButtons(HDC dc) {
  const auto states = GroupButtons(layout_, request_.buttongroup);
  for (int i = 0; i < kButtonCount; ++i) {
    if (!IsWindowVisible(buttons_[i])) continue;
    const int saved = SaveDC(dc);
    SetLayout(dc, 0);
    SetViewportOrgEx(dc, Px(states[i].left), Px(layout_.buttonTop), nullptr);
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.CtlID = kFirstButtonId + i;
    item.itemAction = ODA_DRAWENTIRE;
    item.itemState = GetFocus() == buttons_[i] ? ODS_FOCUS : 0;
    item.hwndItem = buttons_[i];
    item.hDC = dc;
    item.rcItem = {0, 0, Px(layout_.buttons[i].width), Px(layout_.buttonHeight)};
    DrawButton(item);
    RestoreDC(dc, saved);
  }
}

void Form::DrawButton(const DRAWITEMSTRUCT& item) {
  HDC dc = item.hDC;
  SetLayout(dc, 0);
  RECT box = item.rcItem;
  FillRect(dc, &box, static_cast<HBRUSH>(buttonBrush_.handle));
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  DrawEdge(dc, &box, pressed ? EDGE_SUNKEN : EDGE_RAISED, BF_RECT | BF_ADJUST);
  wchar_t caption[64] = {};
  GetWindowTextW(item.hwndItem, caption, 64);
  const std::wstring text = caption;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, layout_.buttonText.color);
  SelectObject(dc, buttonFont_.handle);
  if (pressed) OffsetRect(&box, 1, 1);
  // Persian captions keep their access key but show no underline: it would split the word's
  // joined letters.
  const bool rtl = ReadsRightToLeft(text);
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | (rtl ? DT_RTLREADING | DT_HIDEPREFIX : 0));
  if (item.itemState & ODS_FOCUS) {
    InflateRect(&box, -2, -2);
    DrawFocusRect(dc, &box);
  }
}

std::int32_t Form::Run() {
  if (!RegisterClassOnce(module_)) return -1;
  const DWORD style = WS_POPUP | WS_CAPTION;  // fixed single border, no control box
  const DWORD exStyle = WS_EX_LAYOUTRTL | WS_EX_RTLREADING;
  RECT outer{0, 0, Px(layout_.width), Px(layout_.height)};
  AdjustWindowRectEx(&outer, style, FALSE, exStyle);
  const int width = outer.right - outer.left, height = outer.bottom - outer.top;
  // Placed in twips on a screen measured in twips; the box stays on the screen.
  const int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
  const int left = Px(BoxEdge(request_.xLeft, Twips(screenW), Twips(width)));
  const int top = Px(BoxEdge(request_.yTop, Twips(screenH), Twips(height)));
  HWND owner = GetActiveWindow();  // the host's window on this thread, if any
  CreateWindowExW(exStyle, kFormClass, request_.strTitle.c_str(), style, left, top, width, height,
                  owner, nullptr, module_, this);
  if (!hwnd_) return -1;
  CreateButtons();
  const bool disableOwner = owner && IsWindowEnabled(owner);
  if (disableOwner) EnableWindow(owner, FALSE);
  ShowWindow(hwnd_, SW_SHOW);
  // The first visible button in window order (the rightmost) takes the focus.
  for (HWND child = GetWindow(hwnd_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (IsWindowVisible(child)) {
      SetFocus(child);
      break;
    }
  }
  bool quit = false;
  WPARAM quitCode = 0;
  MSG msg;
  while (!closed_) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == -1) break;
    if (got == 0) {
      quit = true;
      quitCode = msg.wParam;
      break;
    }
    if (!IsDialogMessageW(hwnd_, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // The owner comes back before the box goes, so the activation returns to it.
  if (disableOwner) EnableWindow(owner, TRUE);
  DestroyWindow(hwnd_);
  // A class left registered would outlive an unloaded DLL; while an outer box of a nested call
  // still shows, this fails and the class stays for it.
  UnregisterClassW(kFormClass, module_);
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
  return msgResult_;
}

}  // namespace

std::int32_t ShowForm(HINSTANCE module, const WideRequest& request) {
  Form form(module, request);
  return form.Run();
}

}  // namespace scalelink::msgbox
