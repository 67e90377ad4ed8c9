#pragma once
// Late binding: a host that knows the control only through its type library calls a member by
// dispatch identifier with Variant arguments, and reaches the same C++ member an early-bound
// host calls. Every failure comes back as a RuntimeError, never as a crash.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "interface/coerce.h"
#include "interface/type_library.h"
#include "values/variant.h"

namespace scalelink {
class ZelvorScaleOCX3;
}

namespace scalelink::control {

// FindMember and FindFunction, the look-ups by name and identifier, are the type library's own
// (interface/type_library.h): hosts that run commands without the control use them too.

// The event of __ZelvorScaleOCX3 the control raises under that name; null when there is none.
const FuncDesc* FindEvent(std::string_view name);

// Whether the C++ class has the member yet: the type library lists every published member, the
// binding only those that exist.
bool IsBound(const FuncDesc& function);
std::vector<const FuncDesc*> UnboundFunctions();

// Where the binding table and the type library disagree (a bound name the library lacks, or a C++
// signature whose parameter or result types differ from the published ones); empty when they agree.
std::vector<std::string> BindingMismatches();

// Calls member `dispid` the way `kinds` allows: kMethod | kPropertyGet for a call or a read,
// kPropertyPut for a write (its one argument is the new value). Arguments come in parameter order
// and are converted to the parameter types first; a by-reference argument receives the value the
// member left in it. Returns the result (empty for none). Throws RuntimeError: unknown member,
// member not available in that kind, wrong argument count, impossible conversion, or a failure of
// the member itself (a slot out of range is "Subscript out of range", a socket failure carries
// the system's code and text).
Variant Invoke(ZelvorScaleOCX3& control, std::int32_t dispid, unsigned kinds,
               std::vector<Variant>& args);

}  // namespace scalelink::control
