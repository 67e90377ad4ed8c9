// The commands by published name, without the control: the request a member's fill makes from
// Variant arguments is the one the control sends for the same late-bound call, and the decode of
// the answer the scale sent leaves the slots the control leaves. The catalogue takes its
// arguments apart on its own, so a parameter out of order or of another type shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "commands/command_catalogue.h"
#include "commands/command_fixture.h"
#include "control/dispatch.h"
#include "interface/coerce.h"
#include "link/command_table.h"
#include "link/frame.h"

namespace scalelink::testing {
namespace {

using commands::CatalogueEntry;

constexpr std::string_view kScaleParameter = "IPStr";
const std::string kBread = "\xD9\x86\xD8\xA7\xD9\x86";  // noon alef noon
const std::string kAlefBeh = "\xD8\xA7\xD8\xA8";        // alef beh

const control::FuncDesc& Published(std::string_view name) {
  const auto dispid = control::FindMember(name);
  const control::FuncDesc* f = dispid ? control::FindFunction(*dispid, control::kMethod) : nullptr;
  if (f == nullptr) throw std::logic_error("no method " + std::string(name));
  return *f;
}

std::ptrdiff_t ScaleParameterAt(const control::FuncDesc& f) {
  return std::find_if(f.params.begin(), f.params.end(),
                      [](const control::ParamDesc& p) { return p.name == kScaleParameter; }) -
         f.params.begin();
}

// The request frame for a row and a request, as the link builds it from a fresh command table.
std::string RequestFrame(std::uint8_t row, const link::Request& request) {
  link::LinkState state;
  link::BuildCommandTable(state);
  link::LayRequest(state, row, request);
  return link::AssembleRequest(state, row);
}

struct Call {
  const char* member;
  std::vector<Variant> args;                         // as a host passes them, IPStr left out
  std::function<void(ScaleModel&)> holds = nullptr;  // what the scale holds before the call
  ModEnum model = Aster;
};

std::ostream& operator<<(std::ostream& os, const Call& c) {
  os << c.member << "(";
  for (const Variant& a : c.args) os << KindName(a.kind()) << " " << a.AsText() << ", ";
  return os << ") model " << c.model;
}

using CatalogueTable = TableTest<Call>;

TEST_P(CatalogueTable, SendsAndDecodesAsTheControl) {
  const Call& call = GetParam();
  const CatalogueEntry* entry = commands::FindCommand(call.member);
  ASSERT_NE(entry, nullptr);
  if (call.holds) call.holds(model);
  std::string answerSent;
  scale->SetAnswerer([&](const std::string& request) { return answerSent = model(request); });
  control->Model(call.model);

  // The control, called late-bound as a host calls it.
  const control::FuncDesc& f = Published(call.member);
  std::vector<Variant> withScale = call.args;
  withScale.insert(withScale.begin() + ScaleParameterAt(f), Variant::Text(kIp));
  const std::size_t before = scale->requests.size();
  const Variant result = control::Invoke(*control, f.dispid, control::kMethod, withScale);
  const std::uint8_t err = control->ErrNumber();
  // The thread's own tables now number the other way: the catalogue must use those it is handed.
  control->Model(call.model == Cedar ? Aster : Cedar);

  // The catalogue, with the same arguments converted as a late-bound call converts them.
  std::vector<Variant> args;
  ASSERT_EQ(call.args.size(), entry->Params.size());
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    args.push_back(control::ConvertTo(call.args[i], entry->Params[i]));
  }
  encoding::EncodingState tables;
  tables.ModelCode = static_cast<std::int16_t>(call.model);
  const commands::Filled filled = entry->Fill(args, tables);

  if (std::holds_alternative<commands::Refusal>(filled)) {
    EXPECT_EQ(result, Variant::Boolean(false));
    EXPECT_EQ(err, ErrArgument);
    EXPECT_EQ(scale->requests.size(), before) << "the control sent a request the fill refused";
    return;
  }
  const std::string sent = OnlyRequestSince(before);
  EXPECT_EQ(RequestFrame(entry->Def.Row, std::get<link::Request>(filled)), sent);
  ASSERT_TRUE(err == ErrNone || err == ErrBadContent) << "the scale did not answer: " << int{err};

  AnswerSlots answers;
  commands::ClearAnswerSlots(answers);
  const bool decoded = entry->Decode(link::Answer(answerSent), answers, tables);
  EXPECT_EQ(result, Variant::Boolean(decoded));
  EXPECT_EQ(err, decoded ? ErrNone : ErrBadContent);
  for (std::size_t n = 1; n <= AnswerSlots::kSize; ++n) {
    EXPECT_EQ(answers(n), control->Answer(static_cast<std::uint8_t>(n))) << "slot " << n;
  }
}

// Seven-segment codes of the digits 1 to 9 and of the dash.
constexpr std::uint8_t s1 = 65, s2 = 59, s3 = 107, s4 = 77, s5 = 110, s6 = 126, s7 = 67, s8 = 127,
                       s9 = 111, sDash = 8;

INSTANTIATE_TEST_SUITE_P(
    EveryMember, CatalogueTable,
    ::testing::Values(
        Call{"ReadScaleInfo", {},
             [](ScaleModel& m) {
               m.identity = {0x32, s1, s2, s3, s4, s5, s6, sDash, s7, s8, s9, 0};
             }},
        Call{"ReadScaleInfo", {},  // an unknown serial code: the content is bad
             [](ScaleModel& m) {
               m.identity = {0x32, s1, 0x01, s3, s4, s5, s6, sDash, s7, s8, s9, 0};
             }},
        Call{"WriteScaleInfo", {Variant::Integer(3), Variant::Long(2), Variant::Text("zsn123456")}},
        Call{"WriteScaleInfo", {Variant::Integer(3), Variant::Integer(2), Variant::Text("12-3")}},
        Call{"WriteScaleInfo", {Variant::Integer(16), Variant::Integer(2), Variant::Text("1")}},
        Call{"EraseE2prom", {}},
        Call{"DefaultEErom", {}},
        Call{"WriteDescription", {Variant::Text("  " + kAlefBeh + " "), Variant::Text("12")}},
        Call{"WriteDescription", {Variant::Text(kAlefBeh), Variant::Integer(7)}, nullptr, Cedar},
        Call{"ReadDescription", {},
             [](ScaleModel& m) {
               m.description[0] = 10;  // alef, or alef with madda on a Cedar
               m.description[1] = 12;
               m.description[50] = 46;  // lam alef
             }},
        Call{"ReadDescription", {}, [](ScaleModel& m) { m.description[0] = 10; }, Cedar},
        Call{"ManagerLockOn", {}},
        Call{"ManagerLockOff", {}},
        Call{"WriteClockDate",
             {Variant::Integer(30), Variant::Integer(14), Variant::Integer(31), Variant::Integer(6),
              Variant::Double(1390)}},
        Call{"WriteClockDate",
             {Variant::Integer(0), Variant::Integer(13), Variant::Integer(1), Variant::Integer(1),
              Variant::Integer(1390)}},
        Call{"ReadClockDate", {},
             [](ScaleModel& m) { m.clock = {5, 9, 12, 7, 90, 0, 0, 0}; }},
        Call{"WriteAccessCode",
             {Variant::Integer(1), Variant::Integer(0), Variant::Integer(1), Variant::Integer(0),
              Variant::Text("1"), Variant::Double(0)}},
        Call{"WriteAccessCode",
             {Variant::Integer(0), Variant::Integer(0), Variant::Integer(0), Variant::Integer(0),
              Variant::Boolean(true), Variant::Integer(0)}},
        Call{"WriteFactorNumber", {Variant::Double(1234.5)}},
        Call{"WriteFactorNumber", {Variant::Text("2000.5")}},
        Call{"ReadFactorNumber", {}, [](ScaleModel& m) { m.invoice = {0x9C, 0x40, 0, 0}; }},
        Call{"ReadManagerLock", {}, [](ScaleModel& m) { m.lock = 170; }},
        Call{"WritePavilionNumber", {Variant::Integer(7), Variant::Text("9")}},
        Call{"ReadWeight", {}},
        Call{"WriteDirectMemory",
             {Variant::Integer(770), Variant::Integer(1), Variant::Text(kBread),
              Variant::Long(99999), Variant::Double(4294967295.0), Variant::Double(1000.4),
              Variant::Boolean(true)}},
        Call{"WriteDirectMemory",
             {Variant::Integer(5), Variant::Integer(0), Variant::Text("12"), Variant::Double(1.5),
              Variant::Double(1e12), Variant::Integer(-5), Variant::Integer(0)},
             nullptr, Cedar},
        Call{"WriteDirectMemory",
             {Variant::Integer(771), Variant::Integer(0), Variant::Text("1"), Variant::Integer(1),
              Variant::Integer(0), Variant::Integer(0), Variant::Boolean(false)}},
        Call{"ReadDirectMemory", {Variant::Integer(5)},
             [](ScaleModel& m) {
               ScaleModel::Record& r = m.memories[5];
               r.fill(ScaleModel::kBlank);
               r[0] = 171;
               r[1] = 39;
               r[2] = 10;
               r[3] = 46;
               for (std::size_t i = 16; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(i);
             }},
        Call{"ReadDirectMemory", {Variant::Integer(9)}},
        Call{"ReadDirectMemory", {Variant::Integer(771)}},
        Call{"ReadSaleMemory", {Variant::Boolean(true)}},
        Call{"ReadDisplay", {},
             [](ScaleModel& m) {
               m.display = {0x80, 0, 0, 0x5A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 1, 44, 0, 0};
             }},
        Call{"ReadVersion", {}, [](ScaleModel& m) { m.version = {0, 1, 2, 3, 1, 5, 0, 0}; }},
        Call{"ActivateScale", {Variant::Integer(0)}}));

// The catalogue holds every member that sends a command, under its published name and with its
// published parameters, in the type library's order; ActivateScale2 is published but sends
// nothing.
TEST(Catalogue, AgreesWithTheTypeLibrary) {
  std::vector<std::string_view> expected;
  for (const control::FuncDesc& f : control::TypeLibrary().dispatch.functions) {
    const bool addressesScale = f.kind == control::kMethod &&
                                ScaleParameterAt(f) < static_cast<std::ptrdiff_t>(f.params.size());
    if (addressesScale && f.name != "ActivateScale2") expected.push_back(f.name);
  }
  std::vector<std::string_view> names;
  for (const CatalogueEntry& entry : commands::Catalogue()) {
    names.push_back(entry.Name);
    const control::FuncDesc& f = Published(entry.Name);
    EXPECT_EQ(f.result, control::AutoType::Boolean) << entry.Name;
    std::vector<control::AutoType> published;
    for (const control::ParamDesc& p : f.params) {
      if (p.name != kScaleParameter) published.push_back(p.type);
    }
    EXPECT_EQ(entry.Params, published) << entry.Name;
    EXPECT_TRUE(entry.Fill && entry.Decode) << entry.Name;
  }
  EXPECT_EQ(names, expected);

  EXPECT_EQ(commands::FindCommand("readweight"), commands::FindCommand("ReadWeight"));
  ASSERT_NE(commands::FindCommand("READDIRECTMEMORY"), nullptr);
  EXPECT_EQ(commands::FindCommand("READDIRECTMEMORY")->Def.Row, link::Command::ReadDirectMemory);
  for (const char* none :
       {"ActivateScale2", "ReadIP", "Answer", "ReadCalibInfo", "", "ReadWeigh"}) {
    EXPECT_EQ(commands::FindCommand(none), nullptr) << none;
  }
}

// Arguments a caller did not convert, or too few or many, are refused with an exception, never
// read past or taken for another kind.
TEST(Catalogue, FillRefusesArgumentsNotAsPublished) {
  encoding::EncodingState tables;
  for (const CatalogueEntry& entry : commands::Catalogue()) {
    std::vector<Variant> tooMany(entry.Params.size() + 1, Variant::Integer(0));
    EXPECT_THROW(entry.Fill(tooMany, tables), std::invalid_argument) << entry.Name;
    if (entry.Params.empty()) continue;
    std::vector<Variant> tooFew(entry.Params.size() - 1, Variant::Integer(0));
    EXPECT_THROW(entry.Fill(tooFew, tables), std::invalid_argument) << entry.Name;
  }
  const CatalogueEntry* write = commands::FindCommand("WriteDescription");
  ASSERT_NE(write, nullptr);
  EXPECT_THROW(write->Fill({Variant::Integer(1), Variant::Text("b")}, tables),
               std::bad_variant_access);
}

}  // namespace
}  // namespace scalelink::testing
