// Every member of the published table, called through the vtable and by dispatch identifier,
// must have the same effect; the registered type library must say what the description says.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "com_client.h"
#include "interface/type_library.h"

namespace scalelink::com::test {
namespace {

using control::AutoType;
using control::FuncDesc;

// Gives the variant tag for each description type; any other type is an enumeration and becomes
// VT_USERDEFINED, which callers then compare by its name.
VARTYPE VarTypeOf(AutoType type) {
  switch (type) {
    case AutoType::Byte:
      return VT_UI1;
    case AutoType::Integer:
      return VT_I2;
    case AutoType::Long:
      return VT_I4;
    case AutoType::Single:
      return VT_R4;
    case AutoType::Double:
      return VT_R8;
    case AutoType::Boolean:
      return VT_BOOL;
    case AutoType::Text:
      return VT_BSTR;
    case AutoType::Variant:
      return VT_VARIANT;
    case AutoType::None:
      return VT_EMPTY;
    default:
      return VT_USERDEFINED;  // the enumerations
  }
}

// Keeps only the low byte of each wide character, which is enough for the ASCII names compared
// here; a null string gives an empty result.
std::string Narrow(const wchar_t* w) {
  std::string s;
  for (; w && *w; ++w) s.push_back(static_cast<char>(*w));
  return s;
}

// With MEMBERID_NIL the documentation names the type itself rather than one of its members.
std::string Name(ITypeInfo* info, MEMBERID id) {
  BSTR name = nullptr;
  info->GetDocumentation(id, &name, nullptr, nullptr, nullptr);
  std::string s = Narrow(name);
  SysFreeString(name);
  return s;
}

// The published type a type description stands for, by its automation tag or enumeration name.
std::string TypeText(ITypeInfo* info, const TYPEDESC& t) {
  // Each pointer level adds "*", so a short taken by reference reads "2*" and an enumeration by
  // value reads as its name.
  if (t.vt == VT_PTR) return TypeText(info, *t.lptdesc) + "*";
  if (t.vt != VT_USERDEFINED) return std::to_string(t.vt);
  Ptr<ITypeInfo> ref;
  info->GetRefTypeInfo(t.hreftype, ref.Out());
  return Name(ref.get(), MEMBERID_NIL);
}

// Builds the same text from the description side, e.g. Integer with byRef gives "2*", so both
// sides can be compared as strings.
std::string Expected(AutoType type, bool byRef) {
  const VARTYPE vt = VarTypeOf(type);
  std::string s =
      vt == VT_USERDEFINED ? std::string(control::AutoTypeName(type)) : std::to_string(vt);
  return byRef ? s + "*" : s;
}

// Property reads and writes keep their kinds; every other kind is a method.
INVOKEKIND KindOf(const FuncDesc& f) {
  switch (f.kind) {
    case control::kPropertyGet:
      return INVOKE_PROPERTYGET;
    case control::kPropertyPut:
      return INVOKE_PROPERTYPUT;
    default:
      return INVOKE_FUNC;
  }
}

Ptr<ITypeLib> RegisteredLibrary() {
  Ptr<ITypeLib> lib;
  // The library is looked up by its GUID, version 1.0 and the description's locale; on failure lib
  // stays null, and callers check it with ASSERT_TRUE.
  EXPECT_EQ(LoadRegTypeLib(LIBID_TRELUN2, 1, 0, control::TypeLibrary().lcid, lib.Out()), S_OK);
  return lib;
}

// The interface half of the dual interface: the one with vtable offsets.
Ptr<ITypeInfo> VtableInfo(ITypeLib* lib) {
  Ptr<ITypeInfo> dispatch, vtable;
  lib->GetTypeInfoOfGuid(IID__ZelvorScaleOCX3, dispatch.Out());
  HREFTYPE ref = 0;
  // For a dual dispinterface, implemented-type index -1 yields the vtable interface it is paired
  // with.
  EXPECT_EQ(dispatch->GetRefTypeOfImplType(-1, &ref), S_OK);
  dispatch->GetRefTypeInfo(ref, vtable.Out());
  return vtable;
}

// Checks the function count, then each function's identifier, invocation kind, name, parameter
// types and names in description order; in the vtable view a member with a result gets one extra
// trailing [out, retval] pointer, while in the event dispinterface every member is INVOKE_FUNC and
// has no such parameter.
void ExpectFunctionsAgree(ITypeInfo* info, const std::vector<FuncDesc>& functions, bool vtable) {
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  // The i-th FUNCDESC is compared with the i-th description entry, so the library has to list
  // members in the description's order.
  ASSERT_EQ(attr->cFuncs, functions.size());
  info->ReleaseTypeAttr(attr);
  for (UINT i = 0; i < functions.size(); ++i) {
    const FuncDesc& f = functions[i];
    FUNCDESC* fd = nullptr;
    ASSERT_EQ(info->GetFuncDesc(i, &fd), S_OK);
    SCOPED_TRACE(std::string(f.name) + " " + std::string(control::InvokeKindName(f.kind)));
    EXPECT_EQ(fd->memid, f.dispid);
    EXPECT_EQ(fd->invkind, vtable ? KindOf(f) : INVOKE_FUNC);
    EXPECT_EQ(Name(info, fd->memid), f.name);
    const bool retval = vtable && f.result != AutoType::None;
    ASSERT_EQ(fd->cParams, static_cast<SHORT>(f.params.size() + (retval ? 1 : 0)));
    // GetNames puts the member's own name at index 0 and parameter names after it, hence names[p +
    // 1]; 16 slots cover at most 15 parameters.
    BSTR names[16] = {};
    UINT got = 0;
    info->GetNames(fd->memid, names, 16, &got);
    for (std::size_t p = 0; p < f.params.size(); ++p) {
      const ELEMDESC& e = fd->lprgelemdescParam[p];
      EXPECT_EQ(TypeText(info, e.tdesc), Expected(f.params[p].type, f.params[p].byRef))
          << f.params[p].name;
      // A property write's value has no name of its own in a type library.
      if (f.kind != control::kPropertyPut) {
        EXPECT_EQ(Narrow(names[p + 1]), f.params[p].name);
      }
    }
    if (retval) {
      const ELEMDESC& e = fd->lprgelemdescParam[f.params.size()];
      // The result is always compared as a pointer, since the vtable entry writes it through [out,
      // retval].
      EXPECT_TRUE(e.paramdesc.wParamFlags & PARAMFLAG_FRETVAL);
      EXPECT_EQ(TypeText(info, e.tdesc), Expected(f.result, true));
    }
    if (vtable) {
      // Seven slots come before the first member, IUnknown's three and IDispatch's four; on 64-bit
      // the third member (i = 2) lies at 9 * 8 = 72.
      EXPECT_EQ(fd->oVft, static_cast<SHORT>((7 + i) * sizeof(void*)));
    }
    // Only the got names that GetNames filled in are freed.
    for (UINT n = 0; n < got; ++n) SysFreeString(names[n]);
    info->ReleaseFuncDesc(fd);
  }
}

TEST(TypeLibrary, RegisteredLibraryAgreesWithTheDescription) {
  const auto& desc = control::TypeLibrary();
  Ptr<ITypeLib> lib = RegisteredLibrary();
  ASSERT_TRUE(lib);
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->lcid, desc.lcid);
  EXPECT_EQ(attr->wMajorVerNum, desc.majorVersion);
  EXPECT_EQ(attr->wMinorVerNum, desc.minorVersion);
  EXPECT_TRUE(attr->wLibFlags & LIBFLAG_FCONTROL);
  lib->ReleaseTLibAttr(attr);
  BSTR name = nullptr, doc = nullptr;
  // Index -1 gives the library's own name and doc string.
  lib->GetDocumentation(-1, &name, &doc, nullptr, nullptr);
  EXPECT_EQ(Narrow(name), desc.name);
  EXPECT_EQ(Narrow(doc), desc.description);
  SysFreeString(name);
  SysFreeString(doc);

  {
    SCOPED_TRACE("dual interface");
    ExpectFunctionsAgree(VtableInfo(lib.get()).get(), desc.dispatch.functions, true);
  }
  {
    SCOPED_TRACE("event interface");
    Ptr<ITypeInfo> events;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(DIID___ZelvorScaleOCX3, events.Out()), S_OK);
    ExpectFunctionsAgree(events.get(), desc.events.functions, false);
  }
  for (const auto& e : desc.enums) {
    SCOPED_TRACE(std::string(e.name));
    Ptr<ITypeInfo> info;
    GUID guid;
    // The GUID text is widened character by character before CLSIDFromString parses it.
    CLSIDFromString(std::wstring(e.guid.text.begin(), e.guid.text.end()).c_str(), &guid);
    ASSERT_EQ(lib->GetTypeInfoOfGuid(guid, info.Out()), S_OK);
    EXPECT_EQ(Name(info.get(), MEMBERID_NIL), e.name);
    for (UINT i = 0; i < e.members.size(); ++i) {
      VARDESC* var = nullptr;
      ASSERT_EQ(info->GetVarDesc(i, &var), S_OK);
      EXPECT_EQ(Name(info.get(), var->memid), e.members[i].name);
      // Each constant is read as a 4-byte integer and must equal the description's value at the
      // same position.
      EXPECT_EQ(V_I4(var->lpvarValue), e.members[i].value);
      info->ReleaseVarDesc(var);
    }
  }
  Ptr<ITypeInfo> coclass;
  ASSERT_EQ(lib->GetTypeInfoOfGuid(CLSID_ZelvorScaleOCX3, coclass.Out()), S_OK);
  TYPEATTR* ca = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&ca), S_OK);
  EXPECT_TRUE(ca->wTypeFlags & TYPEFLAG_FCONTROL);
  coclass->ReleaseTypeAttr(ca);
}

// What one call left behind, as text: result, by-reference arguments, the control's state.
struct Outcome {
  // A single string, so a mismatch shows both calls' full effects side by side.
  std::string text;
};

// The arguments every member gets: a value of each parameter's type, with the cases that have
// something to show about the value (a port out of range, a model the control repairs).
std::vector<Var> SampleArgs(const FuncDesc& f) {
  // Each override applies to every numeric parameter of the member named, e.g. CommPort is written
  // as 7, which the port tests show being kept as 1.
  static const std::map<std::string, double, std::less<>> kOverrides = {
      {"CommPort", 7}, {"Model", 5}, {"OpenConnection", 0}, {"NetWork", -1}};
  std::vector<Var> args;
  for (const auto& p : f.params) {
    auto it = kOverrides.find(f.name);
    // Members without an override get 1 for each numeric parameter.
    const double n = it != kOverrides.end() ? it->second : 1;
    switch (p.type) {
      case AutoType::Text:
        // Parameters that carry raw bytes get a short byte string instead of the address text.
        args.push_back(Var::Text(p.rawBytes ? L"\x01\x02\x14\x05" : L"127.0.0.9"));
        break;
      case AutoType::Variant:
        args.push_back(Var::Of(VT_I2, 1));
        break;
      case AutoType::Single:
        args.push_back(Var::Of(VT_R4, 2.5));
        break;
      default: {
        const VARTYPE vt = VarTypeOf(p.type);
        // Enumeration parameters are sent as VT_I4 numbers.
        args.push_back(Var::Of(vt == VT_USERDEFINED ? VARTYPE{VT_I4} : vt, n));
      }
    }
  }
  return args;
}

// The control's state after a call, read through the vtable.
std::string State(_ZelvorScaleOCX3* c) {
  // The getters' HRESULTs are ignored; a getter that fails leaves its zero in the text.
  BYTE err = 0, sales = 0;
  TypeEnum type{};
  ModEnum model{};
  ComEnum port{};
  VARIANT_BOOL net = 0;
  short scales = 0;
  c->get_ErrNumber(&err);
  c->get_SaleNumber(&sales);
  c->get_ConnectionType(&type);
  c->get_Model(&model);
  c->get_CommPort(&port);
  c->get_NetWork(&net);
  c->get_MaxScaleNO(&scales);
  return " ErrNumber=" + std::to_string(err) + " SaleNumber=" + std::to_string(sales) +
         " ConnectionType=" + std::to_string(type) + " Model=" + std::to_string(model) +
         " CommPort=" + std::to_string(port) + " NetWork=" + std::to_string(net) +
         " MaxScaleNO=" + std::to_string(scales);
}

// By-reference parameters travel as references to the sample values.
std::vector<VARIANTARG> Pass(const FuncDesc& f, std::vector<Var>& args) {
  std::vector<VARIANTARG> passed(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    passed[i] = args[i].v;
    // By-value arguments are shallow copies that args still owns.
    if (!f.params[i].byRef) continue;
    if (f.params[i].type == AutoType::Variant) {
      passed[i].vt = VT_BYREF | VT_VARIANT;
      // A by-reference Variant points at the whole sample VARIANT, so the callee may change its
      // kind; a typed reference keeps the sample's kind and points at its value union, so whatever
      // the callee writes back shows up in args and in DescribeCall.
      passed[i].pvarVal = &args[i].v;
    } else {
      passed[i].vt = VT_BYREF | args[i].v.vt;
      passed[i].byref = &args[i].v.bVal;
    }
  }
  return passed;
}

std::string DescribeCall(HRESULT hr, const VARIANT& result, const std::vector<Var>& args,
                         _ZelvorScaleOCX3* c) {
  char code[16];
  // The HRESULT as eight hex digits, which the binding test searches for a prefix.
  std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(hr));
  std::string s = std::string("hr=") + code + " result=" + Describe(result);
  for (const Var& a : args) s += " arg=" + Describe(a.v);
  return s + State(c);
}

// A control set for the LAN with no scale connected: commands run their checks and find no scale.
Ptr<_ZelvorScaleOCX3> LanControl() {
  Ptr<_ZelvorScaleOCX3> c = CreateControl();
  EXPECT_EQ(c->put_ConnectionType(LAN), S_OK);
  return c;
}

Outcome ThroughVtable(const FuncDesc& f, ITypeInfo* vtable, UINT index) {
  Ptr<_ZelvorScaleOCX3> c = LanControl();
  std::vector<Var> args = SampleArgs(f);
  std::vector<VARIANTARG> passed = Pass(f, args);
  Var result;
  // The result pointer: where the entry writes its [out, retval] value.
  VARIANTARG out;
  // A member with a result gets a trailing pointer of the result's kind, with enumerations as
  // VT_I4.
  if (f.result != AutoType::None) {
    const VARTYPE vt = VarTypeOf(f.result) == VT_USERDEFINED ? VARTYPE{VT_I4} : VarTypeOf(f.result);
    out.vt = VT_BYREF | vt;
    out.byref = vt == VT_VARIANT ? static_cast<void*>(&result.v) : &result.v.bVal;
    // Setting the kind first lets the value union written through the pointer read back as that
    // kind; for a Variant result the callee fills in the whole VARIANT, tag included.
    if (vt != VT_VARIANT) result.v.vt = vt;
    passed.push_back(out);
  }
  std::vector<VARTYPE> types;
  std::vector<VARIANTARG*> pointers;
  for (std::size_t i = 0; i < passed.size(); ++i) {
    // A Variant parameter taken by value is the whole VARIANT, whatever it holds.
    const bool wholeVariant =
        i < f.params.size() && f.params[i].type == AutoType::Variant && !f.params[i].byRef;
    // DispCallFunc is given VT_VARIANT for a by-value Variant parameter, so the whole VARIANT is
    // passed; every other argument is passed by its own tag, which makes the by-reference ones
    // pointers.
    types.push_back(wholeVariant ? VARTYPE{VT_VARIANT} : passed[i].vt);
    pointers.push_back(&passed[i]);
  }
  FUNCDESC* fd = nullptr;
  vtable->GetFuncDesc(index, &fd);
  // The offset comes from the registered library, so this path calls whichever slot the library
  // names for this member.
  const SHORT offset = fd->oVft;
  vtable->ReleaseFuncDesc(fd);
  Var hrValue;
  // DispCallFunc calls the entry at that byte offset in the object's vtable with stdcall and
  // returns the member's HRESULT as VT_I4 in hrValue; call only tells whether the call itself
  // could be made.
  HRESULT call = DispCallFunc(c.get(), offset, CC_STDCALL, VT_I4, static_cast<UINT>(types.size()),
                              types.data(), pointers.data(), &hrValue.v);
  EXPECT_EQ(call, S_OK);
  const HRESULT hr = V_I4(&hrValue.v);
  // On failure the result is reset to empty, whatever the entry left in it.
  if (FAILED(hr)) VariantInit(&result.v);
  return {DescribeCall(hr, result.v, args, c.get())};
}

Outcome ThroughDispatch(const FuncDesc& f) {
  Ptr<_ZelvorScaleOCX3> c = LanControl();
  std::vector<Var> args = SampleArgs(f);
  std::vector<VARIANTARG> passed = Pass(f, args);
  const WORD flags = f.kind == control::kPropertyGet   ? DISPATCH_PROPERTYGET
                     : f.kind == control::kPropertyPut ? DISPATCH_PROPERTYPUT
                                                       : DISPATCH_METHOD;
  Var result;
  const HRESULT hr =
      InvokeById(c.get(), f.dispid, flags, passed.data(), static_cast<UINT>(passed.size()),
                 f.result == AutoType::None ? nullptr : &result.v);
  return {DescribeCall(hr, result.v, args, c.get())};
}

TEST(Bindings, EveryMemberHasTheSameEffectThroughTheVtableAndByDispatchIdentifier) {
  Ptr<ITypeLib> lib = RegisteredLibrary();
  ASSERT_TRUE(lib);
  Ptr<ITypeInfo> vtable = VtableInfo(lib.get());
  const auto& functions = control::TypeLibrary().dispatch.functions;
  // i is used both as the FUNCDESC index and as the description position, which the type library
  // test checks agree.
  for (UINT i = 0; i < functions.size(); ++i) {
    const FuncDesc& f = functions[i];
    SCOPED_TRACE(std::string(f.name) + " " + std::string(control::InvokeKindName(f.kind)));
    // Each path creates its own LAN control, so state changed by one call cannot reach the other.
    const Outcome early = ThroughVtable(f, vtable.get(), i);
    const Outcome late = ThroughDispatch(f);
    EXPECT_EQ(early.text, late.text);
    // A call that fails at the binding itself (wrong argument, member not there) is a fault of
    // the server, not a result worth comparing.
    EXPECT_EQ(early.text.find("hr=8002"), std::string::npos) << early.text;
  }
}

}  // namespace
}  // namespace scalelink::com::test
