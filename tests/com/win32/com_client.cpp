/*
 * Implements the tests' shared helpers: self-clearing Variants built from numbers or text, the
 * control created by ProgID, its connection points, a message pump with a deadline, values
 * described as text, and calls by dispatch identifier. InvokeById takes arguments in parameter
 * order and reverses them into DISPPARAMS, and unwraps member exceptions so dispatch failures
 * compare with vtable HRESULTs. main enters a single-threaded apartment before any test runs and
 * leaves it after the last one.
 */
#include "com_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace scalelink::com::test {

Var Var::Text(const wchar_t* text) {
  Var r;
  r.v.vt = VT_BSTR;
  r.v.bstrVal = SysAllocString(text);
  return r;
}

// Starts from a double and converts in place, so Of(VT_R4, 2.5) holds 2.5 as a single, and a value
// the kind cannot hold fails the test.
Var Var::Of(VARTYPE vt, double value) {
  Var r;
  r.v.vt = VT_R8;
  r.v.dblVal = value;
  EXPECT_EQ(VariantChangeType(&r.v, &r.v, 0, vt), S_OK);
  return r;
}

Ptr<_ZelvorScaleOCX3> CreateControl() {
  Ptr<_ZelvorScaleOCX3> control;
  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID(kProgId, &clsid), S_OK) << "the DLL is not registered";
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__ZelvorScaleOCX3,
                             control.OutVoid()),
            S_OK);
  return control;
}

Ptr<IConnectionPoint> ConnectionPointOf(IUnknown* control, REFIID iid) {
  Ptr<IConnectionPointContainer> container;
  Ptr<IConnectionPoint> point;
  EXPECT_EQ(control->QueryInterface(IID_IConnectionPointContainer, container.OutVoid()), S_OK);
  if (container) {
    EXPECT_EQ(container->FindConnectionPoint(iid, point.Out()), S_OK);
  }
  return point;
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Queued messages are dispatched before each check; the wait then sleeps until new input
    // arrives or the deadline passes.
    if (done()) return true;
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return false;
    // deadline - now is below timeoutMs here, so it fits in a DWORD.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
  }
}

std::string Describe(const VARIANT& v) {
  VARIANT text;
  VariantInit(&text);
  std::string value = "?";
  if (v.vt == VT_EMPTY) {
    value = "empty";
  } else if (SUCCEEDED(
                 VariantChangeType(&text, const_cast<VARIANT*>(&v), VARIANT_ALPHABOOL, VT_BSTR))) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.bstrVal, -1, nullptr, 0, nullptr, nullptr);
    value.assign(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.bstrVal, -1, value.data(), n, nullptr, nullptr);
  }
  VariantClear(&text);
  char kind[16];
  // The kind is printed as its number, so an I2 holding 1 reads "vt2 1".
  std::snprintf(kind, sizeof kind, "vt%u ", static_cast<unsigned>(v.vt));
  return kind + value;
}

HRESULT InvokeById(IDispatch* d, DISPID id, WORD flags, VARIANTARG* args, UINT count,
                   VARIANT* result) {
  // DISPPARAMS holds arguments last one first, so a copy is reversed rather than the caller's
  // array.
  std::vector<VARIANTARG> reversed(args, args + count);
  std::reverse(reversed.begin(), reversed.end());
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), nullptr, count, 0};
  if (flags == DISPATCH_PROPERTYPUT) {
    // A property write must name its value DISPID_PROPERTYPUT, or Invoke does not accept it as a
    // put.
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  EXCEPINFO exception{};
  UINT argError = 0;
  HRESULT hr =
      d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, &exception, &argError);
  // A member's exception is reported as its scode, so dispatch results compare with the vtable's
  // HRESULT; the exception strings are freed on every path.
  if (hr == DISP_E_EXCEPTION) hr = exception.scode;
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  return hr;
}

}  // namespace scalelink::com::test

// The tests run in a single-threaded apartment, as a form host's thread does.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Returns 1 without running any test if the apartment cannot be entered.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  const int rc = RUN_ALL_TESTS();
  CoUninitialize();
  return rc;
}
