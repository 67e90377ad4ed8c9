/*
 * Holds the control's automation interface as one static description: the class, its default
 * dispatch interface, its event interface and three enumerations, plus lookups over them. Small
 * helpers turn each member into a FuncDesc. A read-and-write property is a Get entry followed
 * directly by a Put entry under one dispatch identifier, and the lookups depend on that layout.
 * TypeLibrary returns the single instance built on first use, so the pointers and views taken from
 * it stay valid. Name lookups ignore ASCII case; function lookups pick an entry by identifier and
 * kind.
 */
#include "interface/type_library.h"

#include <cctype>
#include <utility>

namespace scalelink::control {

namespace {

using T = AutoType;

// Result defaults to None, which publishes the method without a return value, as for
// CloseConnection.
FuncDesc Method(std::int32_t dispid, std::string_view name, std::vector<ParamDesc> params,
                AutoType result = T::None) {
  return {dispid, name, kMethod, std::move(params), result};
}

FuncDesc Get(std::int32_t dispid, std::string_view name, AutoType result) {
  return {dispid, name, kPropertyGet, {}, result};
}

// The new value is the one parameter and there is no result; the entry must reuse its Get's dispid
// so that only the kind tells them apart.
FuncDesc Put(std::int32_t dispid, std::string_view name, ParamDesc value) {
  return {dispid, name, kPropertyPut, {value}, T::None};
}

// Parameters shared by many members, defined once so that every member publishes the same name and
// type.
constexpr ParamDesc kIPStr{"IPStr", T::Text};
constexpr ParamDesc kBeforSale{"BeforSale", T::Boolean};
constexpr ParamDesc kIndexDouble{"Index", T::Double};

// Lists _ZelvorScaleOCX3 in interface order. Each read-and-write property (ConnectionType,
// NetWork, CommPort, Model) keeps its Get directly before its Put, so MemberNames lists it once.
// MaxScaleNO, ErrNumber and SaleNumber have a Get only.
std::vector<FuncDesc> DispatchFunctions() {
  return {
      Get(1745027078, "ConnectionType", T::TypeEnum),
      Put(1745027078, "ConnectionType", {"NewType", T::TypeEnum}),
      Method(1610809352, "OpenConnection", {{"NewPort", T::Integer}}),
      Get(1745027077, "MaxScaleNO", T::Integer),
      Method(1610809355, "ReadIP", {{"Index", T::Integer}}, T::Text),
      Method(1610809356, "ReadOffScale", {}, T::Boolean),
      Method(1610809366, "CloseConnection", {}),
      Get(1745027076, "NetWork", T::Boolean),
      Put(1745027076, "NetWork", {"NewStatus", T::Boolean}),
      Get(1745027075, "CommPort", T::ComEnum),
      Put(1745027075, "CommPort", {"NewPort", T::ComEnum, true}),
      Get(1745027074, "Model", T::ModEnum),
      Put(1745027074, "Model", {"NewMod", T::ModEnum}),
      Get(1745027073, "ErrNumber", T::Byte),
      Get(1745027072, "SaleNumber", T::Byte),
      Method(1610809369, "ReadScaleInfo", {kIPStr}, T::Boolean),
      Method(1610809370, "WriteScaleInfo",
             {{"ModelID", T::Byte}, {"VerionID", T::Byte}, {"SerialNumber", T::Text}, kIPStr},
             T::Boolean),
      Method(1610809371, "EraseE2prom", {kIPStr}, T::Boolean),
      Method(1610809372, "DefaultEErom", {kIPStr}, T::Boolean),
      Method(1610809377, "WriteDescription",
             {{"ShopName", T::Text}, {"Endmessage", T::Text}, kIPStr}, T::Boolean),
      Method(1610809378, "ReadDescription", {kIPStr}, T::Boolean),
      Method(1610809379, "ManagerLockOn", {kIPStr}, T::Boolean),
      Method(1610809380, "ManagerLockOff", {kIPStr}, T::Boolean),
      Method(1610809382, "WriteClockDate",
             {{"CurrentMin", T::Byte},
              {"CurrentHour", T::Byte},
              {"CurrentDay", T::Byte},
              {"CurrentMonth", T::Byte},
              {"CurrentYear", T::Integer},
              kIPStr},
             T::Boolean),
      Method(1610809383, "ReadClockDate", {kIPStr}, T::Boolean),
      Method(1610809384, "WriteAccessCode",
             {{"IDAcc", T::Byte},
              {"BoudRate", T::Byte},
              {"RenameMemoryAcc", T::Byte},
              {"RenameShopNameAcc", T::Byte},
              {"ChangeClockDateAcc", T::Variant},
              {"ChangeDivisionAcc", T::Variant, true},
              kIPStr},
             T::Boolean),
      Method(1610809385, "WriteFactorNumber", {{"FactorNumber", T::Single}, kIPStr}, T::Boolean),
      Method(1610809386, "ReadFactorNumber", {kIPStr}, T::Boolean),
      Method(1610809387, "ReadManagerLock", {kIPStr}, T::Boolean),
      Method(1610809388, "WritePavilionNumber",
             {{"IDNo", T::Byte}, {"PavilionNo", T::Byte}, kIPStr}, T::Boolean),
      Method(1610809389, "ReadWeight", {kIPStr}, T::Boolean),
      Method(1610809390, "WriteDirectMemory",
             {{"MemoryNo", T::Integer},
              {"MemoryType", T::Integer},
              {"MemoryName", T::Text},
              {"UntiPrice", T::Single},
              {"GPrice", T::Double},
              {"GWeight", T::Double},
              {"ChangG", T::Boolean},
              kIPStr},
             T::Boolean),
      Method(1610809391, "ReadDirectMemory", {{"MemoryNo", T::Integer}, kIPStr}, T::Boolean),
      Method(1610809392, "ReadSaleMemory", {kBeforSale, kIPStr}, T::Boolean),
      Method(1610809393, "ReadDisplay", {kIPStr}, T::Boolean),
      Method(1610809394, "ReadVersion", {kIPStr}, T::Boolean),
      Method(1610809399, "ISExistNewSalePacket", {}, T::Double),
      Method(1610809400, "ReadSalePacket", {kIndexDouble}, T::Text),
      Method(1610809401, "ChangeToReadState", {kIndexDouble}),
      Method(1610809402, "Convert", {{"msg", T::Text, false, true}}, T::Integer),
      Method(1610809403, "SaleConvert", {{"msg", T::Text, false, true}}, T::Integer),
      Method(1610809405, "BufferProcessing", {{"InputStr", T::Text, false, true}}),
      Method(1610809406, "ManageEVRecieve", {}),
      Method(1610809408, "Answer", {{"Nom", T::Byte}}, T::Variant),
      Method(1610809409, "SaleAnswer", {{"Nom", T::Byte}}, T::Variant),
      Method(1610809410, "ReadCalibInfo", {{"DeviceID", T::Byte}}, T::Boolean),
      Method(1610809411, "SetScaleID", {{"DeviceID", T::Byte}, {"NewID", T::Byte}}, T::Boolean),
      Method(1610809412, "ActivateScale", {kIPStr, kBeforSale}, T::Boolean),
      Method(1610809413, "ActivateScale2", {kIPStr, kBeforSale}, T::Boolean),
      Method(1610809414, "ActiveTimer", {}),
      Method(1610809415, "DeActiveTimer", {}),
  };
}

// The event interface has one member, ReceiveSalePacket, with dispid 1; its nine parameters are
// published in this order.
std::vector<FuncDesc> EventFunctions() {
  return {
      Method(1, "ReceiveSalePacket",
             {{"Vazni", T::Byte},
              {"DateStr", T::Text},
              {"TimeStr", T::Text},
              {"Memory", T::Integer},
              {"FactorNo", T::Integer},
              {"Price", T::Double},
              {"Weight", T::Double},
              {"IP", T::Text},
              {"ISRepeat", T::Integer}}),
  };
}

// Designated initializers must follow the field order of TypeLibraryDesc. The enumeration values
// repeat those in enums.h, so a change to one needs the same change in the other.
TypeLibraryDesc Build() {
  return {
      .name = "TRELUN2",
      .description = "TRELUN-NET-TCP",
      .majorVersion = 1,
      .minorVersion = 0,
      .lcid = 1033,
      .isControlLibrary = true,
      .guid = {"{7308CF2B-5919-4D98-BAED-20592D71D598}"},
      .importedLibrary = "stdole",
      .coclass = {"ZelvorScaleOCX3",
                  {"{13741BB4-5B14-4E36-8DFF-A4938A6BB70E}"},
                  true,
                  "_ZelvorScaleOCX3",
                  "__ZelvorScaleOCX3"},
      .dispatch = {"_ZelvorScaleOCX3",
                   {"{D591310E-4644-46A3-AB72-38ED7A98B63D}"},
                   kHidden | kDual | kNonExtensible | kOleAutomation,
                   DispatchFunctions()},
      .events = {"__ZelvorScaleOCX3",
                 {"{679342C5-DAAD-4E91-A789-925A7C14FE86}"},
                 kHidden | kDispatchOnly,
                 EventFunctions()},
      .enums = {{
          {"TypeEnum", {"{A67E628A-2D23-483B-9A7D-64FFA6E409E0}"}, {{"RS232", 1}, {"LAN", 2}}},
          {"ComEnum",
           {"{D0D71427-84E2-4018-ABD9-F971632BF64B}"},
           {{"COM1", 1}, {"COM2", 2}, {"COM3", 3}, {"COM4", 4}}},
          {"ModEnum",
           {"{532A0EDF-B0A3-4EB8-A48D-CEE4CFF83BFC}"},
           {{"Aster", 1}, {"Birch", 2}, {"Cedar", 3}, {"Dahlia", 4}, {"Elm", 5}}},
      }},
  };
}

}  // namespace

// A value outside the enumerators falls through the switch and reads as none.
std::string_view AutoTypeName(AutoType type) {
  switch (type) {
    case T::None:
      return "none";
    case T::Byte:
      return "byte";
    case T::Integer:
      return "integer";
    case T::Long:
      return "long";
    case T::Single:
      return "single";
    case T::Double:
      return "double";
    case T::Boolean:
      return "boolean";
    case T::Text:
      return "text";
    case T::Variant:
      return "variant";
    case T::TypeEnum:
      return "TypeEnum";
    case T::ComEnum:
      return "ComEnum";
    case T::ModEnum:
      return "ModEnum";
  }
  return "none";
}

// A combined value such as kMethod | kPropertyGet matches no case and reads as method.
std::string_view InvokeKindName(InvokeKind kind) {
  switch (kind) {
    case kMethod:
      return "method";
    case kPropertyGet:
      return "propget";
    case kPropertyPut:
      return "propput";
  }
  return "method";
}

const TypeLibraryDesc& TypeLibrary() {
  // The language runs this initialisation once, even when first calls overlap, and nothing changes
  // the description afterwards.
  static const TypeLibraryDesc library = Build();
  return library;
}

// Compares lengths first, then each byte after tolower; the cast to unsigned char keeps bytes
// above 127 from reaching tolower as negative values. Example: "readip" matches "ReadIP", but
// "ReadIPs" does not.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The first name that matches wins; a property's Get and Put share one dispid, so "connectiontype"
// yields 1745027078 either way. Event members are not searched.
std::optional<std::int32_t> FindMember(std::string_view name) {
  for (const auto& f : TypeLibrary().dispatch.functions) {
    if (SameName(f.name, name)) return f.dispid;
  }
  return std::nullopt;
}

// Scans once for each kind requested, in the order method, read, write, which gives the preference
// whatever the list order. Example: 1745027078 with kPropertyGet | kPropertyPut returns the Get;
// with kMethod alone it returns null.
const FuncDesc* FindFunction(std::int32_t dispid, unsigned kinds) {
  const auto& functions = TypeLibrary().dispatch.functions;
  for (InvokeKind kind : {kMethod, kPropertyGet, kPropertyPut}) {
    if (!(kinds & kind)) continue;
    for (const auto& f : functions) {
      if (f.dispid == dispid && f.kind == kind) return &f;
    }
  }
  return nullptr;
}

// Only consecutive equal names collapse, compared exactly rather than with SameName.
std::vector<std::string_view> MemberNames(const InterfaceDesc& iface) {
  std::vector<std::string_view> names;
  for (const auto& f : iface.functions) {
    if (names.empty() || names.back() != f.name) names.push_back(f.name);
  }
  return names;
}

}  // namespace scalelink::control
