#pragma once
// Values between the automation world (VARIANT, BSTR, HRESULT) and the control's own (Variant,
// UTF-8 text, RuntimeError). The COM server's two bindings both go through these.
#include <windows.h>

#include <oleauto.h>

#include <string>
#include <string_view>

#include "interface/coerce.h"
#include "values/variant.h"

namespace scalelink::com {

std::string Utf8(const wchar_t* text, std::size_t length);
std::wstring Wide(std::string_view utf8);
BSTR AllocBstr(std::string_view utf8);

// An automation argument as the control takes it; by-reference values are followed. rawBytes:
// text whose characters are bytes (U+0000 to U+00FF), as the receive steps take frame text.
// Throws RuntimeError (type mismatch, or a character that is no byte).
Variant FromAutomation(const VARIANT& value, bool rawBytes);

// A control value as an automation value (the caller owns what lands in out).
void ToAutomation(const Variant& value, VARIANT& out);

// Stores value where a by-reference argument points, in the type the caller's variable has.
HRESULT WriteBack(const VARIANT& byRef, const Variant& value);

// The HRESULT a failed member call reports: the standard dispatch failures by their own codes,
// the member's run-time errors as the automation error of that number, system errors as such.
HRESULT ErrorCode(const control::RuntimeError& error);
// Whether the failure is the member's own (reported with exception information), not one of the
// dispatch failures (unknown member, argument count or type).
bool IsMemberException(HRESULT hr);

}  // namespace scalelink::com
