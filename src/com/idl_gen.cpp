// Writes the IDL of the type library and the dual interface's vtable forwarders from the one
// description in interface/type_library.cpp. Built and run on the build machine during the Windows
// cross build: widl turns the IDL into the .tlb and the C++ header the COM server implements.
// Usage: idl_gen OUT.idl OUT_forwarders.h
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "interface/type_library.h"

namespace {

using scalelink::control::AutoType;
using scalelink::control::FuncDesc;
using scalelink::control::ParamDesc;

std::string_view IdlType(AutoType type) {
  switch (type) {
    case AutoType::Byte:
      return "unsigned char";
    case AutoType::Integer:
      return "short";
    case AutoType::Long:
      return "long";
    case AutoType::Single:
      return "float";
    case AutoType::Double:
      return "double";
    case AutoType::Boolean:
      return "VARIANT_BOOL";
    case AutoType::Text:
      return "BSTR";
    case AutoType::Variant:
      return "VARIANT";
    case AutoType::None:
      break;
    default:  // the enumerations, under their own names
      return scalelink::control::AutoTypeName(type);
  }
  return "void";
}

// The automation type tag a value of that type travels with (enumerations as 32-bit integers).
std::string_view VarType(AutoType type) {
  switch (type) {
    case AutoType::Byte:
      return "VT_UI1";
    case AutoType::Integer:
      return "VT_I2";
    case AutoType::Single:
      return "VT_R4";
    case AutoType::Double:
      return "VT_R8";
    case AutoType::Boolean:
      return "VT_BOOL";
    case AutoType::Text:
      return "VT_BSTR";
    case AutoType::Variant:
      return "VT_VARIANT";
    case AutoType::None:
      return "VT_EMPTY";
    default:
      return "VT_I4";
  }
}

std::string Uuid(scalelink::control::Guid guid) {
  return std::string(guid.text.substr(1, guid.text.size() - 2));
}

std::string_view KindAttribute(const FuncDesc& f) {
  switch (f.kind) {
    case scalelink::control::kPropertyGet:
      return ", propget";
    case scalelink::control::kPropertyPut:
      return ", propput";
    default:
      return "";
  }
}

std::string IdlParam(const ParamDesc& p) {
  return std::string(p.byRef ? "[in, out] " : "[in] ") + std::string(IdlType(p.type)) +
         (p.byRef ? "* " : " ") + std::string(p.name);
}

void WriteIdl(std::ostream& out) {
  const auto& lib = scalelink::control::TypeLibrary();
  out << "// Generated from interface/type_library.cpp by idl_gen; do not edit.\n"
      << "import \"oaidl.idl\";\nimport \"ocidl.idl\";\n\n"
      << "[uuid(" << Uuid(lib.guid) << "), version(" << lib.majorVersion << "." << lib.minorVersion
      << "), helpstring(\"" << lib.description << "\"), lcid(" << lib.lcid << ")"
      << (lib.isControlLibrary ? ", control" : "") << "]\nlibrary " << lib.name
      << "\n{\n"
      // The standard automation library "stdole" ships as stdole2.tlb.
      << "  importlib(\"" << lib.importedLibrary << "2.tlb\");\n\n";
  for (const auto& e : lib.enums) {
    out << "  typedef [uuid(" << Uuid(e.guid) << ")] enum " << e.name << " {\n";
    for (std::size_t i = 0; i < e.members.size(); ++i) {
      out << "    " << e.members[i].name << " = " << e.members[i].value
          << (i + 1 < e.members.size() ? ",\n" : "\n");
    }
    out << "  } " << e.name << ";\n\n";
  }
  const auto& d = lib.dispatch;
  out << "  [uuid(" << Uuid(d.guid) << ")"
      << (d.flags & scalelink::control::kHidden ? ", hidden" : "")
      << (d.flags & scalelink::control::kDual ? ", dual" : "")
      << (d.flags & scalelink::control::kNonExtensible ? ", nonextensible" : "")
      << (d.flags & scalelink::control::kOleAutomation ? ", oleautomation" : "")
      << "]\n  interface " << d.name << " : IDispatch\n  {\n";
  for (const auto& f : d.functions) {
    out << "    [id(" << f.dispid << ")" << KindAttribute(f) << "] HRESULT " << f.name << "(";
    std::string sep;
    for (const auto& p : f.params) {
      out << sep << IdlParam(p);
      sep = ", ";
    }
    if (f.result != AutoType::None)
      out << sep << "[out, retval] " << IdlType(f.result) << "* pRetVal";
    out << ");\n";
  }
  const auto& ev = lib.events;
  out << "  };\n\n  [uuid(" << Uuid(ev.guid) << ")"
      << (ev.flags & scalelink::control::kHidden ? ", hidden" : "") << "]\n  dispinterface "
      << ev.name << "\n  {\n  properties:\n  methods:\n";
  for (const auto& f : ev.functions) {
    out << "    [id(" << f.dispid << ")] void " << f.name << "(";
    std::string sep;
    for (const auto& p : f.params) {
      out << sep << IdlParam(p);
      sep = ", ";
    }
    out << ");\n";
  }
  const auto& c = lib.coclass;
  out << "  };\n\n  [uuid(" << Uuid(c.guid) << ")" << (c.isControl ? ", control" : "")
      << "]\n  coclass " << c.name << "\n  {\n    [default] interface " << c.defaultInterface
      << ";\n    [default, source] dispinterface " << c.defaultSource << ";\n  };\n};\n";
}

std::string_view Prefix(const FuncDesc& f) {
  switch (f.kind) {
    case scalelink::control::kPropertyGet:
      return "get_";
    case scalelink::control::kPropertyPut:
      return "put_";
    default:
      return "";
  }
}

std::string_view DispatchFlag(const FuncDesc& f) {
  switch (f.kind) {
    case scalelink::control::kPropertyGet:
      return "DISPATCH_PROPERTYGET";
    case scalelink::control::kPropertyPut:
      return "DISPATCH_PROPERTYPUT";
    default:
      return "DISPATCH_METHOD";
  }
}

// Every vtable entry packs its arguments as automation values and goes the way IDispatch::Invoke
// goes, so an early-bound call and a late-bound one cannot differ.
void WriteForwarders(std::ostream& out) {
  const auto& d = scalelink::control::TypeLibrary().dispatch;
  out << "// Generated from interface/type_library.cpp by idl_gen; do not edit.\n#pragma once\n"
      << "#include \"com/vtable_args.h\"\n\nnamespace scalelink::com {\n\n"
      << "template <class Self>\nclass DualForwarders : public " << d.name << " {\n public:\n";
  for (const auto& f : d.functions) {
    out << "  HRESULT STDMETHODCALLTYPE " << Prefix(f) << f.name << "(";
    std::string sep;
    for (std::size_t i = 0; i < f.params.size(); ++i) {
      out << sep << IdlType(f.params[i].type) << (f.params[i].byRef ? "* p" : " p") << i;
      sep = ", ";
    }
    if (f.result != AutoType::None) out << sep << IdlType(f.result) << "* pRetVal";
    out << ") override {\n    VARIANTARG args[" << (f.params.size() + 1) << "];\n";
    for (std::size_t i = 0; i < f.params.size(); ++i) {
      out << "    Arg(args[" << i << "], " << VarType(f.params[i].type)
          << (f.params[i].byRef ? " | VT_BYREF" : "") << ", p" << i << ");\n";
    }
    out << "    VARIANT result;\n    HRESULT hr = static_cast<Self*>(this)->CallMember(" << f.dispid
        << ", " << DispatchFlag(f) << ", args, " << f.params.size() << ", &result);\n";
    if (f.result != AutoType::None) {
      out << "    return TakeResult(hr, result, " << VarType(f.result) << ", pRetVal);\n";
    } else {
      out << "    VariantClear(&result);\n    return hr;\n";
    }
    out << "  }\n";
  }
  out << "};\n\n}  // namespace scalelink::com\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: idl_gen OUT.idl OUT_forwarders.h\n";
    return 2;
  }
  std::ofstream idl(argv[1]);
  WriteIdl(idl);
  std::ofstream forwarders(argv[2]);
  WriteForwarders(forwarders);
  return idl && forwarders ? 0 : 1;
}
