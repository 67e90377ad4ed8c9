// The type library against the published table: every member, in interface order, with its
// identifier, kind, parameters and result; the event interface; the enumerations.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "interface/type_library.h"

namespace scalelink::control {
namespace {

// One row of the published table. kind: "method", "rw" (property read and write) or "ro" (read
// only); params: "Name type" joined by ", ", with " byref" after a by-reference type.
struct Row {
  // The member identifier. A property's get and put must share it.
  std::int32_t dispid;
  std::string name;
  // One of "method", "rw" or "ro". Rows sets "rw" once a put has joined its get.
  std::string kind;
  // For an "rw" row this holds the put's parameters, since a get carries none.
  std::string params;
  std::string result;
  bool operator==(const Row&) const = default;
};

// Lets gtest print a whole row when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << r.dispid << " " << r.name << " " << r.kind << " (" << r.params << ") -> "
            << r.result;
}

// The order here is the interface order that the first test requires.
const std::vector<Row> kPublished = {
    {1745027078, "ConnectionType", "rw", "NewType TypeEnum", "TypeEnum"},
    {1610809352, "OpenConnection", "method", "NewPort integer", "none"},
    {1745027077, "MaxScaleNO", "ro", "", "integer"},
    {1610809355, "ReadIP", "method", "Index integer", "text"},
    {1610809356, "ReadOffScale", "method", "", "boolean"},
    {1610809366, "CloseConnection", "method", "", "none"},
    {1745027076, "NetWork", "rw", "NewStatus boolean", "boolean"},
    {1745027075, "CommPort", "rw", "NewPort ComEnum byref", "ComEnum"},
    {1745027074, "Model", "rw", "NewMod ModEnum", "ModEnum"},
    {1745027073, "ErrNumber", "ro", "", "byte"},
    {1745027072, "SaleNumber", "ro", "", "byte"},
    {1610809369, "ReadScaleInfo", "method", "IPStr text", "boolean"},
    {1610809370, "WriteScaleInfo", "method",
     "ModelID byte, VerionID byte, SerialNumber text, IPStr text", "boolean"},
    {1610809371, "EraseE2prom", "method", "IPStr text", "boolean"},
    {1610809372, "DefaultEErom", "method", "IPStr text", "boolean"},
    {1610809377, "WriteDescription", "method", "ShopName text, Endmessage text, IPStr text",
     "boolean"},
    {1610809378, "ReadDescription", "method", "IPStr text", "boolean"},
    {1610809379, "ManagerLockOn", "method", "IPStr text", "boolean"},
    {1610809380, "ManagerLockOff", "method", "IPStr text", "boolean"},
    {1610809382, "WriteClockDate", "method",
     "CurrentMin byte, CurrentHour byte, CurrentDay byte, CurrentMonth byte, CurrentYear integer, "
     "IPStr text",
     "boolean"},
    {1610809383, "ReadClockDate", "method", "IPStr text", "boolean"},
    {1610809384, "WriteAccessCode", "method",
     "IDAcc byte, BoudRate byte, RenameMemoryAcc byte, RenameShopNameAcc byte, ChangeClockDateAcc "
     "variant, ChangeDivisionAcc variant byref, IPStr text",
     "boolean"},
    {1610809385, "WriteFactorNumber", "method", "FactorNumber single, IPStr text", "boolean"},
    {1610809386, "ReadFactorNumber", "method", "IPStr text", "boolean"},
    {1610809387, "ReadManagerLock", "method", "IPStr text", "boolean"},
    {1610809388, "WritePavilionNumber", "method", "IDNo byte, PavilionNo byte, IPStr text",
     "boolean"},
    {1610809389, "ReadWeight", "method", "IPStr text", "boolean"},
    {1610809390, "WriteDirectMemory", "method",
     "MemoryNo integer, MemoryType integer, MemoryName text, UntiPrice single, GPrice double, "
     "GWeight double, ChangG boolean, IPStr text",
     "boolean"},
    {1610809391, "ReadDirectMemory", "method", "MemoryNo integer, IPStr text", "boolean"},
    {1610809392, "ReadSaleMemory", "method", "BeforSale boolean, IPStr text", "boolean"},
    {1610809393, "ReadDisplay", "method", "IPStr text", "boolean"},
    {1610809394, "ReadVersion", "method", "IPStr text", "boolean"},
    {1610809399, "ISExistNewSalePacket", "method", "", "double"},
    {1610809400, "ReadSalePacket", "method", "Index double", "text"},
    {1610809401, "ChangeToReadState", "method", "Index double", "none"},
    {1610809402, "Convert", "method", "msg text", "integer"},
    {1610809403, "SaleConvert", "method", "msg text", "integer"},
    {1610809405, "BufferProcessing", "method", "InputStr text", "none"},
    {1610809406, "ManageEVRecieve", "method", "", "none"},
    {1610809408, "Answer", "method", "Nom byte", "variant"},
    {1610809409, "SaleAnswer", "method", "Nom byte", "variant"},
    {1610809410, "ReadCalibInfo", "method", "DeviceID byte", "boolean"},
    {1610809411, "SetScaleID", "method", "DeviceID byte, NewID byte", "boolean"},
    {1610809412, "ActivateScale", "method", "IPStr text, BeforSale boolean", "boolean"},
    {1610809413, "ActivateScale2", "method", "IPStr text, BeforSale boolean", "boolean"},
    {1610809414, "ActiveTimer", "method", "", "none"},
    {1610809415, "DeActiveTimer", "method", "", "none"},
};

// Example: CommPort's put gives "NewPort ComEnum byref", and a method with no parameters gives an
// empty string.
std::string Params(const std::vector<ParamDesc>& params) {
  std::string s;
  for (const auto& p : params) {
    if (!s.empty()) s += ", ";
    s += std::string(p.name) + " " + std::string(AutoTypeName(p.type)) + (p.byRef ? " byref" : "");
  }
  return s;
}

// The library's functions folded back into published members (a property's get and put meet).
std::vector<Row> Rows(const InterfaceDesc& iface) {
  std::vector<Row> rows;
  for (const auto& f : iface.functions) {
    // continues is true when the previous row has the same name, which is the only place a put may
    // join its get.
    const bool continues = !rows.empty() && rows.back().name == f.name;
    if (f.kind == kPropertyPut) {
      // A put must directly follow a get of the same member that has not already taken a put. It
      // must also share the get's identifier and return nothing.
      EXPECT_TRUE(continues && rows.back().kind == "ro") << f.name << ": put without get before it";
      EXPECT_EQ(rows.back().dispid, f.dispid) << f.name << ": get and put differ";
      EXPECT_EQ(f.result, AutoType::None) << f.name;
      // Example: ConnectionType's get makes a "ro" row with no parameters, and its put turns that
      // row into "rw" with "NewType TypeEnum". Together they form the single row in kPublished.
      rows.back().kind = "rw";
      rows.back().params = Params(f.params);
      continue;
    }
    // Any other repeated name means the member is listed twice.
    EXPECT_FALSE(continues) << f.name << " listed twice";
    if (f.kind == kPropertyGet) {
      // A property get must take no parameters; its row keeps an empty parameter list unless a put
      // follows.
      EXPECT_TRUE(f.params.empty()) << f.name;
      rows.push_back(
          {f.dispid, std::string(f.name), "ro", "", std::string(AutoTypeName(f.result))});
    } else {
      rows.push_back({f.dispid, std::string(f.name), "method", Params(f.params),
                      std::string(AutoTypeName(f.result))});
    }
  }
  return rows;
}

TEST(TypeLibrary, DefaultInterfaceMatchesThePublishedTableInOrder) {
  const auto rows = Rows(TypeLibrary().dispatch);
  // Checking the size first keeps the indexed loop inside both vectors. A mismatch stops the test
  // instead of reading past the end.
  ASSERT_EQ(rows.size(), kPublished.size());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], kPublished[i]) << "member " << i;

  std::vector<std::string_view> names;
  for (const auto& r : kPublished) names.push_back(r.name);
  // MemberNames must give the same names in the same order as the published rows.
  EXPECT_EQ(MemberNames(TypeLibrary().dispatch), names);
}

TEST(TypeLibrary, IdentifiersAndNamesAreUniqueIgnoringCase) {
  std::set<std::int32_t> ids;
  std::set<std::string> names;
  for (const auto& r : Rows(TypeLibrary().dispatch)) {
    EXPECT_TRUE(ids.insert(r.dispid).second) << r.dispid;
    std::string lower;
    // Names are lower-cased before insertion, so two members differing only in case count as
    // duplicates.
    for (char c : r.name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(names.insert(lower).second) << r.name;
  }
}

TEST(TypeLibrary, EventInterfaceCarriesReceiveSalePacket) {
  const auto& events = TypeLibrary().events;
  EXPECT_EQ(events.name, "__ZelvorScaleOCX3");
  EXPECT_EQ(events.flags, kHidden | kDispatchOnly);
  // Exactly one event is expected; ASSERT stops the test before functions[0] is read from an empty
  // list.
  ASSERT_EQ(events.functions.size(), 1u);
  const FuncDesc& e = events.functions[0];
  EXPECT_EQ(e.dispid, 1);
  EXPECT_EQ(e.name, "ReceiveSalePacket");
  // The event's parameters are compared in the same "Name type" form that Params builds for
  // methods.
  EXPECT_EQ(Params(e.params),
            "Vazni byte, DateStr text, TimeStr text, Memory integer, FactorNo integer, Price "
            "double, Weight double, IP text, ISRepeat integer");
}

TEST(TypeLibrary, LibraryClassAndEnumerations) {
  const auto& lib = TypeLibrary();
  EXPECT_EQ(lib.name, "TRELUN2");
  EXPECT_EQ(lib.description, "TRELUN-NET-TCP");
  EXPECT_EQ(lib.majorVersion, 1);
  EXPECT_EQ(lib.minorVersion, 0);
  EXPECT_EQ(lib.lcid, 1033u);
  EXPECT_TRUE(lib.isControlLibrary);
  EXPECT_EQ(lib.coclass.name, "ZelvorScaleOCX3");
  EXPECT_TRUE(lib.coclass.isControl);
  // The coclass's default interface and default source must name the dispatch and event interfaces
  // checked above.
  EXPECT_EQ(lib.coclass.defaultInterface, lib.dispatch.name);
  EXPECT_EQ(lib.coclass.defaultSource, lib.events.name);
  EXPECT_EQ(lib.dispatch.name, "_ZelvorScaleOCX3");
  EXPECT_EQ(lib.dispatch.flags, kHidden | kDual | kNonExtensible | kOleAutomation);

  struct Enum {
    std::string_view name;
    std::vector<std::pair<std::string_view, std::int32_t>> members;
  };
  // The expected list follows the order of lib.enums, and each member is checked by both name and
  // value.
  const Enum expected[] = {
      {"TypeEnum", {{"RS232", 1}, {"LAN", 2}}},
      {"ComEnum", {{"COM1", 1}, {"COM2", 2}, {"COM3", 3}, {"COM4", 4}}},
      {"ModEnum", {{"Aster", 1}, {"Birch", 2}, {"Cedar", 3}, {"Dahlia", 4}, {"Elm", 5}}},
  };
  ASSERT_EQ(lib.enums.size(), std::size(expected));
  for (std::size_t i = 0; i < lib.enums.size(); ++i) {
    EXPECT_EQ(lib.enums[i].name, expected[i].name);
    std::vector<std::pair<std::string_view, std::int32_t>> members;
    for (const auto& m : lib.enums[i].members) members.emplace_back(m.name, m.value);
    EXPECT_EQ(members, expected[i].members) << expected[i].name;
  }
}

TEST(TypeLibrary, EveryIdentifierIsADistinctWellFormedGuid) {
  const auto& lib = TypeLibrary();
  // Every identifier is collected together: the library, the coclass, both interfaces and each
  // enumeration.
  std::vector<Guid> guids{lib.guid, lib.coclass.guid, lib.dispatch.guid, lib.events.guid};
  for (const auto& e : lib.enums) guids.push_back(e.guid);
  // The pattern requires braces and uppercase hexadecimal digits in groups of 8-4-4-4-12, so a
  // lowercase identifier fails.
  const std::regex form(R"(\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\})");
  std::set<std::string_view> seen;
  for (const Guid& g : guids) {
    EXPECT_TRUE(std::regex_match(std::string(g.text), form)) << g.text;
    // A set of the identifier texts catches any identifier used by more than one of these entries.
    EXPECT_TRUE(seen.insert(g.text).second) << g.text << " used twice";
  }
}

}  // namespace
}  // namespace scalelink::control
