#pragma once
// The control's published interface as data: the type library a late-binding host reads. The
// class, its default and event interfaces and the enumerations are described here once; the
// dispatch binding (dispatch.h) and the console read this description instead of repeating it.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scalelink::control {

// The types a member's parameters and results are published with.
enum class AutoType {
  None,  // a method without result, or a property write
  Byte,
  Integer,
  Long,
  Single,
  Double,
  Boolean,
  Text,
  Variant,
  TypeEnum,
  ComEnum,
  ModEnum,
};
std::string_view AutoTypeName(AutoType type);  // "byte", "integer", ..., "TypeEnum"

// Bit flags, so a caller can ask for "method or property read" at once as automation hosts do.
enum InvokeKind : unsigned {
  kMethod = 1,
  kPropertyGet = 2,
  kPropertyPut = 4,
};
std::string_view InvokeKindName(InvokeKind kind);  // "method", "propget", "propput"

struct Guid {
  std::string_view text;  // registry form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
};

struct ParamDesc {
  std::string_view name;
  AutoType type;
  bool byRef = false;
  // Text whose characters are bytes (codes 0 to 255) rather than host text: the receive steps
  // take raw frame text. A host passes such text as one character per byte.
  bool rawBytes = false;
};

// One function of an interface. A read-and-write property is two functions (get, then put) under
// one dispatch identifier.
struct FuncDesc {
  std::int32_t dispid;
  std::string_view name;
  InvokeKind kind;
  std::vector<ParamDesc> params;
  AutoType result = AutoType::None;
};

enum InterfaceFlags : unsigned {
  kHidden = 1,
  kDual = 2,
  kNonExtensible = 4,
  kOleAutomation = 8,
  kDispatchOnly = 16,
};

struct InterfaceDesc {
  std::string_view name;
  Guid guid;
  unsigned flags;
  std::vector<FuncDesc> functions;  // interface order
};

struct EnumMemberDesc {
  std::string_view name;
  std::int32_t value;
};

struct EnumDesc {
  std::string_view name;
  Guid guid;
  std::vector<EnumMemberDesc> members;
};

struct CoClassDesc {
  std::string_view name;
  Guid guid;
  bool isControl;
  std::string_view defaultInterface;
  std::string_view defaultSource;
};

struct TypeLibraryDesc {
  std::string_view name;
  std::string_view description;
  std::uint16_t majorVersion;
  std::uint16_t minorVersion;
  std::uint32_t lcid;
  bool isControlLibrary;
  Guid guid;
  std::string_view importedLibrary;  // the standard automation library (base IDispatch)
  CoClassDesc coclass;
  InterfaceDesc dispatch;  // _ZelvorScaleOCX3
  InterfaceDesc events;    // __ZelvorScaleOCX3
  std::array<EnumDesc, 3> enums;
};

// The one description, built on first use.
const TypeLibraryDesc& TypeLibrary();

// Names in the library are matched as automation matches them: without regard to (ASCII) case.
bool SameName(std::string_view a, std::string_view b);

// The dispatch identifier of a member of _ZelvorScaleOCX3, matched without regard to case.
std::optional<std::int32_t> FindMember(std::string_view name);

// The function with that identifier whose kind is among `kinds`, preferring a method, then a
// property read, then a property write; null when there is none.
const FuncDesc* FindFunction(std::int32_t dispid, unsigned kinds);

// The distinct member names of an interface in interface order (a property appears once).
std::vector<std::string_view> MemberNames(const InterfaceDesc& iface);

}  // namespace scalelink::control
