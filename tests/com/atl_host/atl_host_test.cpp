// The control in a container nobody here wrote: wine's ATL control host (atl.dll, loaded at run
// time as a host program would), in a top-level window. The control is created by its ProgID,
// sited and activated in place by the host; a weight is read and a sale heard through what the
// host hands out (its dispatch, an event sink advised with AtlAdvise), with a simulated scale of
// the Linux build connecting (scripts/test-windows.sh starts it); closing the window destroys the
// control, and its sockets with it.
// With SCALELINK_SCREENSHOT set to a file name, the window is also saved there as a bitmap.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "com_client.h"

namespace scalelink::com::test {
namespace {

constexpr DWORD kConnectMs = 30000;
constexpr DWORD kSaleMs = 30000;
constexpr DWORD kCloseMs = 10000;
constexpr int kMaxActivations = 100;

// What the test takes from wine's atl.dll.
struct Atl {
  using AxWinInit = BOOL(WINAPI*)();
  using AxCreateControlEx = HRESULT(WINAPI*)(LPCOLESTR, HWND, IStream*, IUnknown**, IUnknown**,
                                             const IID*, IUnknown*);
  using Advise = HRESULT(WINAPI*)(IUnknown*, IUnknown*, const IID*, DWORD*);
  using Unadvise = HRESULT(WINAPI*)(IUnknown*, const IID*, DWORD);

  HMODULE dll = LoadLibraryW(L"atl.dll");
  AxWinInit axWinInit = Proc<AxWinInit>("AtlAxWinInit");
  AxCreateControlEx axCreateControlEx = Proc<AxCreateControlEx>("AtlAxCreateControlEx");
  Advise advise = Proc<Advise>("AtlAdvise");
  Unadvise unadvise = Proc<Unadvise>("AtlUnadvise");

  template <class F>
  F Proc(const char* name) const {
    return dll ? reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(dll, name))) : nullptr;
  }
  bool Complete() const { return axWinInit && axCreateControlEx && advise && unadvise; }
};

// The host program's handler of __ZelvorScaleOCX3, by name as a late-bound host writes it.
class SaleSink final : public DispatchSink {
 public:
  SaleSink() : DispatchSink({IID_IDispatch, DIID___ZelvorScaleOCX3}) {}
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                   EXCEPINFO*, UINT*) override {
    std::vector<Var> args = ArgumentsInOrder(*params);
    if (id == 1) sales.push_back(std::move(args));
    return S_OK;
  }
  std::vector<std::vector<Var>> sales;
};

// Late binding through the host's dispatch: the member found by its name, as a script host does.
class ByName {
 public:
  explicit ByName(IDispatch* d) : d_(d) {}
  HRESULT Call(const wchar_t* name, WORD flags, std::vector<Var> args, VARIANT* result) {
    DISPID id = DISPID_UNKNOWN;
    auto* text = const_cast<LPOLESTR>(name);
    if (HRESULT hr = d_->GetIDsOfNames(IID_NULL, &text, 1, LOCALE_USER_DEFAULT, &id); FAILED(hr)) {
      return hr;
    }
    std::vector<VARIANTARG> raw;
    for (Var& a : args) raw.push_back(a.v);
    return InvokeById(d_, id, flags, raw.data(), static_cast<UINT>(raw.size()), result);
  }
  Var Get(const wchar_t* name, std::vector<Var> args = {}) {
    Var result;
    EXPECT_EQ(Call(name, DISPATCH_METHOD | DISPATCH_PROPERTYGET, std::move(args), &result.v), S_OK)
        << "calling a member by name";
    return result;
  }

 private:
  IDispatch* d_;
};

double Number(const Var& v) {
  Var d;
  return SUCCEEDED(VariantChangeType(&d.v, const_cast<VARIANT*>(&v.v), 0, VT_R8)) ? d.v.dblVal
                                                                                  : -1e300;
}

std::wstring Text(const Var& v) {
  Var t;
  if (FAILED(VariantChangeType(&t.v, const_cast<VARIANT*>(&v.v), 0, VT_BSTR))) return L"?";
  return std::wstring(t.v.bstrVal, SysStringLen(t.v.bstrVal));
}

LRESULT CALLBACK FrameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_ERASEBKGND) {
    RECT r;
    GetClientRect(window, &r);
    FillRect(reinterpret_cast<HDC>(wParam), &r, GetSysColorBrush(COLOR_3DFACE));
    return 1;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The window as the screen shows it, as a 24-bit bitmap file.
void SaveScreenshot(HWND window, const char* path) {
  RECT r;
  GetWindowRect(window, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), w, h, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  const DWORD stride = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
  const DWORD size = stride * static_cast<DWORD>(h);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfOffBits = sizeof file + sizeof info.bmiHeader;
  file.bfSize = file.bfOffBits + size;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
  out.write(static_cast<const char*>(bits), size);
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  EXPECT_TRUE(out.good()) << path;
}

// A second peer at the control's port, as a scale would connect; tells whether the control closed
// the connection and whether anyone still listens there.
class Peer {
 public:
  explicit Peer(int port) : port_(port) {
    socket_ = Connect();
    if (socket_ != INVALID_SOCKET) {
      u_long nonBlocking = 1;
      ioctlsocket(socket_, FIONBIO, &nonBlocking);
    }
  }
  ~Peer() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }
  bool Connected() const { return socket_ != INVALID_SOCKET; }
  bool ClosedByControl() const {
    char byte;
    const int n = recv(socket_, &byte, 1, 0);
    return n == 0 || (n < 0 && WSAGetLastError() != WSAEWOULDBLOCK);
  }
  bool Listened() const {
    const SOCKET s = Connect();
    if (s == INVALID_SOCKET) return false;
    closesocket(s);
    return true;
  }

 private:
  SOCKET Connect() const {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<u_short>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      closesocket(s);
      return INVALID_SOCKET;
    }
    return s;
  }
  int port_;
  SOCKET socket_ = INVALID_SOCKET;
};

TEST(AtlHost, HostsTheControlInAWindowAndDestroysItWithTheWindow) {
  const char* portText = std::getenv("SCALELINK_SIM_PORT");
  if (!portText) GTEST_SKIP() << "needs the simulated scale that scripts/test-windows.sh starts";
  const int port = std::atoi(portText);
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);

  Atl atl;
  ASSERT_TRUE(atl.Complete()) << "wine's atl.dll and its AtlAx functions";
  ASSERT_TRUE(atl.axWinInit());

  WNDCLASSEXW frameClass{};
  frameClass.cbSize = sizeof frameClass;
  frameClass.lpfnWndProc = FrameProc;
  frameClass.hInstance = GetModuleHandleW(nullptr);
  frameClass.lpszClassName = L"ScaleLinkAtlHostTest";
  ASSERT_TRUE(RegisterClassExW(&frameClass));
  HWND frame = CreateWindowExW(0, frameClass.lpszClassName, L"ZelvorScaleOCX3 in ATL's host",
                               WS_OVERLAPPEDWINDOW, 40, 40, 460, 200, nullptr, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(frame, nullptr);
  // The control's place on the form: a child window the ATL host takes over.
  HWND place = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 16, 16, 200, 60, frame,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(place, nullptr);

  Ptr<IUnknown> container, control;
  ASSERT_EQ(atl.axCreateControlEx(kProgId, place, nullptr, container.Out(), control.Out(),
                                  &IID_NULL, nullptr),
            S_OK);
  ASSERT_TRUE(control) << "created by its ProgID";
  ASSERT_TRUE(container);

  // Sited and active in place: a window of its own inside the place, at the control's size.
  Ptr<IOleObject> ole;
  ASSERT_EQ(control->QueryInterface(IID_IOleObject, ole.OutVoid()), S_OK);
  Ptr<IOleClientSite> site;
  ASSERT_EQ(ole->GetClientSite(site.Out()), S_OK);
  EXPECT_TRUE(site) << "sited";
  Ptr<IOleInPlaceObject> inPlace;
  ASSERT_EQ(control->QueryInterface(IID_IOleInPlaceObject, inPlace.OutVoid()), S_OK);
  HWND own = nullptr;
  ASSERT_EQ(inPlace->GetWindow(&own), S_OK) << "active in place";
  EXPECT_EQ(GetParent(own), place);
  ShowWindow(frame, SW_SHOW);
  UpdateWindow(frame);
  EXPECT_TRUE(IsWindowVisible(own)) << "shown";
  RECT ownRect;
  GetClientRect(own, &ownRect);
  HDC screen = GetDC(nullptr);
  EXPECT_EQ(ownRect.right, MulDiv(1200, GetDeviceCaps(screen, LOGPIXELSX), 1440));
  EXPECT_EQ(ownRect.bottom, MulDiv(495, GetDeviceCaps(screen, LOGPIXELSY), 1440));
  ReleaseDC(nullptr, screen);

  // A weight through the dispatch interface the host handed out.
  Ptr<IDispatch> dispatch;
  ASSERT_EQ(control->QueryInterface(IID_IDispatch, dispatch.OutVoid()), S_OK);
  ByName c(dispatch.get());
  SaleSink sink;
  DWORD cookie = 0;
  ASSERT_EQ(atl.advise(control.get(), &sink, &DIID___ZelvorScaleOCX3, &cookie), S_OK);

  ASSERT_EQ(c.Call(L"ConnectionType", DISPATCH_PROPERTYPUT, {Var::Of(VT_I4, 2)}, nullptr), S_OK);
  // An Integer parameter: a port above 32767 goes as the negative number a VB host would pass.
  c.Get(L"OpenConnection", {Var::Of(VT_I2, static_cast<short>(port))});
  ASSERT_TRUE(PumpUntil([&] { return Number(c.Get(L"MaxScaleNO")) >= 1; }, kConnectMs))
      << "no scale connected to port " << port;
  const Var ip = c.Get(L"ReadIP", {Var::Of(VT_I2, 1)});
  EXPECT_EQ(Text(ip), L"127.0.0.1");
  EXPECT_EQ(Number(c.Get(L"ReadWeight", {ip})), -1) << "ErrNumber " << Number(c.Get(L"ErrNumber"));
  const Var weight = c.Get(L"Answer", {Var::Of(VT_UI1, 1)});
  EXPECT_NE(Number(weight), -1e300) << Describe(weight.v);
  const std::wstring weightLine = L"ReadWeight through the host's dispatch: " + Text(weight);
  CreateWindowExW(0, L"STATIC", weightLine.c_str(), WS_CHILD | WS_VISIBLE, 16, 90, 420, 20, frame,
                  nullptr, GetModuleHandleW(nullptr), nullptr);

  // Stored sales first (each activation hands some over), then one the scale pushes.
  std::size_t pulled = 0;
  for (int i = 0; i < kMaxActivations; ++i) {
    const std::size_t before = sink.sales.size();
    const bool ok = Number(c.Get(L"ActivateScale", {ip, Var::Of(VT_BOOL, -1)})) == -1;
    if (ok && sink.sales.size() == before) break;
    pulled = sink.sales.size();
  }
  ASSERT_TRUE(PumpUntil([&] { return sink.sales.size() > pulled; }, kSaleMs)) << "no sale pushed";
  const std::vector<Var>& sale = sink.sales[pulled];
  ASSERT_EQ(sale.size(), 9u);
  EXPECT_EQ(Text(sale[7]), L"127.0.0.1");
  const std::wstring saleLine = L"ReceiveSalePacket through AtlAdvise: " + Text(sale[1]) + L" " +
                                Text(sale[2]) + L", price " + Text(sale[5]) + L", weight " +
                                Text(sale[6]) + L", from " + Text(sale[7]);
  CreateWindowExW(0, L"STATIC", saleLine.c_str(), WS_CHILD | WS_VISIBLE, 16, 112, 420, 20, frame,
                  nullptr, GetModuleHandleW(nullptr), nullptr);
  EXPECT_EQ(atl.unadvise(control.get(), &DIID___ZelvorScaleOCX3, cookie), S_OK);

  if (const char* path = std::getenv("SCALELINK_SCREENSHOT")) {
    RedrawWindow(frame, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
    // Not a result the test waits for: the display shows a painted window a moment later.
    PumpUntil([] { return false; }, 500);
    SaveScreenshot(frame, path);
  }

  // A second peer at the control's port; then the host closes the window, and the control goes.
  Peer peer(port);
  ASSERT_TRUE(peer.Connected());
  ASSERT_TRUE(PumpUntil([&] { return Number(c.Get(L"MaxScaleNO")) >= 2; }, kConnectMs));
  inPlace.Reset();
  site.Reset();
  ole.Reset();
  dispatch.Reset();
  control.Reset();
  container.Reset();
  DestroyWindow(frame);
  EXPECT_FALSE(IsWindow(own)) << "the control's window goes with the host's";
  EXPECT_TRUE(PumpUntil([&] { return peer.ClosedByControl() && !peer.Listened(); }, kCloseMs))
      << "the destroyed control's sockets are closed";
}

}  // namespace
}  // namespace scalelink::com::test
