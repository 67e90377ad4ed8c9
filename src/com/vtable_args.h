#pragma once
// How a vtable entry of the dual interface hands its arguments to the one call path and takes its
// result back out (the entries themselves are generated from the type library description).
#include <windows.h>

#include <oleauto.h>

#include <cstring>
#include <type_traits>

namespace scalelink::com {

// A by-value argument keeps its value; a pointer argument travels by reference, so the member's
// write to it lands in the caller's variable.
template <class P>
void Arg(VARIANTARG& arg, VARTYPE vt, P value) {
  VariantInit(&arg);
  if constexpr (std::is_same_v<P, VARIANT>) {
    arg = value;  // borrowed, not copied: the caller keeps ownership
  } else if constexpr (std::is_pointer_v<P>) {
    arg.vt = vt;
    arg.byref = value;
  } else {
    arg.vt = vt;
    std::memcpy(&arg.bVal, &value, sizeof value);
  }
}

// The member's result, converted to the vtable entry's result type.
template <class R>
HRESULT TakeResult(HRESULT hr, VARIANT& result, VARTYPE vt, R* out) {
  if (FAILED(hr)) return hr;
  if (!out) {
    VariantClear(&result);
    return E_POINTER;
  }
  if constexpr (std::is_same_v<R, VARIANT>) {
    *out = result;
    return S_OK;
  } else {
    hr = VariantChangeType(&result, &result, 0, vt);
    if (FAILED(hr)) {
      VariantClear(&result);
      return hr;
    }
    std::memcpy(out, &result.bVal, sizeof(R));  // a text result passes its ownership on
    return S_OK;
  }
}

}  // namespace scalelink::com
