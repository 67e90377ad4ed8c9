/*
 * Converts values in both directions between automation types (VARIANT, BSTR, HRESULT) and the
 * control's Variant, UTF-8 text and RuntimeError. FromAutomation unwraps a caller's argument,
 * following references, into a Variant. ToAutomation and WriteBack carry a Variant back to the
 * caller, either as a new value or stored through a by-reference argument. ErrorCode and
 * IsMemberException turn a RuntimeError into the HRESULT a member call reports and sort dispatch
 * failures from the member's own.
 */
#include "com/automation.h"

#include <cstring>
#include <string>

namespace scalelink::com {

using control::RuntimeError;

std::string Utf8(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  // The first call only measures the UTF-8 length and the second fills the buffer. If the
  // measuring call fails, n is 0 and the result is empty.
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

BSTR AllocBstr(std::string_view utf8) {
  const std::wstring w = Wide(utf8);
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

namespace {

// A null BSTR counts as empty text.
Variant TextFrom(BSTR text, bool rawBytes) {
  const std::size_t length = text ? SysStringLen(text) : 0;
  if (!rawBytes) return Variant::Text(Utf8(text, length));
  // In raw mode each UTF-16 unit is one byte, with no UTF-8 encoding. For example, U+00E9 becomes
  // the single byte 0xE9 rather than the two bytes C3 A9.
  std::string bytes;
  bytes.reserve(length);
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] > 0xFF) {
      throw RuntimeError(control::kInvalidCall,
                         "Invalid procedure call or argument: frame text takes characters U+0000 "
                         "to U+00FF, one per byte");
    }
    bytes.push_back(static_cast<char>(text[i]));
  }
  return Variant::Text(std::move(bytes));
}

}  // namespace

Variant FromAutomation(const VARIANT& value, bool rawBytes) {
  VARIANT plain;
  VariantInit(&plain);
  // VariantCopyInd follows a reference (also a reference to a Variant) to the value itself.
  if (FAILED(VariantCopyInd(&plain, const_cast<VARIANT*>(&value)))) {
    throw RuntimeError(control::kTypeMismatch);
  }
  // Releases the copy on every return and throw, including the BSTR the VT_BSTR case reads.
  // TextFrom has already copied that text out before the copy is freed.
  struct Clear {
    VARIANT& v;
    ~Clear() { VariantClear(&v); }
  } clear{plain};
  switch (plain.vt) {
    case VT_EMPTY:
      return {};
    case VT_UI1:
      return Variant::Byte(plain.bVal);
    case VT_I2:
      return Variant::Integer(plain.iVal);
    case VT_I4:
      return Variant::Long(plain.lVal);
    case VT_R4:
      return Variant::Single(plain.fltVal);
    case VT_R8:
      return Variant::Double(plain.dblVal);
    case VT_BOOL:
      return Variant::Boolean(plain.boolVal != VARIANT_FALSE);
    case VT_BSTR:
      return TextFrom(plain.bstrVal, rawBytes);
    default:
      // The other numeric kinds (I1, UI2, UI4, INT, I8, CY, DECIMAL, ...) as a double.
      if (FAILED(VariantChangeType(&plain, &plain, 0, VT_R8))) {
        throw RuntimeError(control::kTypeMismatch);
      }
      return Variant::Double(plain.dblVal);
  }
}

void ToAutomation(const Variant& value, VARIANT& out) {
  // VariantInit leaves out as VT_EMPTY, so the Empty case needs no store.
  VariantInit(&out);
  switch (value.kind()) {
    case VariantKind::Empty:
      break;
    case VariantKind::Byte:
      out.vt = VT_UI1;
      out.bVal = value.byte();
      break;
    case VariantKind::Integer:
      out.vt = VT_I2;
      out.iVal = value.integer();
      break;
    case VariantKind::Long:
      out.vt = VT_I4;
      out.lVal = value.long_();
      break;
    case VariantKind::Single:
      out.vt = VT_R4;
      out.fltVal = value.single();
      break;
    case VariantKind::Double:
      out.vt = VT_R8;
      out.dblVal = value.double_();
      break;
    case VariantKind::Text:
      out.vt = VT_BSTR;
      out.bstrVal = AllocBstr(value.text());
      break;
    case VariantKind::Boolean:
      out.vt = VT_BOOL;
      out.boolVal = value.boolean() ? VARIANT_TRUE : VARIANT_FALSE;
      break;
  }
}

HRESULT WriteBack(const VARIANT& byRef, const Variant& value) {
  // If the argument is not by reference or has no target, there is nowhere to store, and that
  // counts as success.
  if (!(byRef.vt & VT_BYREF) || !byRef.byref) return S_OK;
  VARIANT fresh;
  ToAutomation(value, fresh);
  if (byRef.vt == (VT_BYREF | VT_VARIANT)) {
    // The old contents are cleared first so that any string or object in them is freed. The
    // caller's Variant then owns fresh.
    VariantClear(byRef.pvarVal);
    *byRef.pvarVal = fresh;  // the caller's Variant takes the new value and its kind
    return S_OK;
  }
  // A typed variable keeps its type: convert, then store through the typed pointer.
  const VARTYPE target = byRef.vt & ~VT_BYREF;
  HRESULT hr = VariantChangeType(&fresh, &fresh, 0, target);
  if (SUCCEEDED(hr)) {
    if (target == VT_BSTR) {
      // The BSTR moves into the caller's variable and the function returns before VariantClear.
      // This leaves fresh's string owned by the caller and not freed here.
      SysFreeString(*byRef.pbstrVal);
      *byRef.pbstrVal = fresh.bstrVal;
      return S_OK;
    }
    // The union members of a VARIANT all start at the same address, so copying from bVal copies
    // whichever member holds the value. For example, a VT_I4 target copies 4 bytes and VT_DATE
    // copies 8. If the conversion fails, the caller's variable is left untouched and hr is
    // returned.
    const std::size_t size = target == VT_UI1                         ? 1
                             : (target == VT_I2 || target == VT_BOOL) ? 2
                             : (target == VT_R8 || target == VT_I8 || target == VT_UI8 ||
                                target == VT_CY || target == VT_DATE)
                                 ? 8
                                 : 4;
    std::memcpy(byRef.byref, &fresh.bVal, size);
  }
  VariantClear(&fresh);
  return hr;
}

HRESULT ErrorCode(const RuntimeError& error) {
  switch (error.number()) {
    case control::kNoSuchMember:
      return DISP_E_MEMBERNOTFOUND;
    case control::kArgumentNotOptional:
      return DISP_E_PARAMNOTOPTIONAL;
    case control::kWrongArgumentCount:
      return DISP_E_BADPARAMCOUNT;
    case control::kTypeMismatch:
      return DISP_E_TYPEMISMATCH;
    case control::kOverflow:
      return DISP_E_OVERFLOW;
    default:
      break;
  }
  const int n = error.number();
  // Automation run-time errors as the control facility's codes (what script hosts show as the
  // error number); socket errors (10000 and up) carry the system's code.
  if (n > 0 && n < 10000) return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, n);
  return HRESULT_FROM_WIN32(static_cast<DWORD>(n));
}

bool IsMemberException(HRESULT hr) {
  // Anything that is not one of the five dispatch codes that ErrorCode maps counts as the member's
  // own failure.
  return hr != DISP_E_MEMBERNOTFOUND && hr != DISP_E_PARAMNOTOPTIONAL &&
         hr != DISP_E_BADPARAMCOUNT && hr != DISP_E_TYPEMISMATCH && hr != DISP_E_OVERFLOW;
}

}  // namespace scalelink::com
