// Nonsense from the host through the published interface: every parameter of every bound member,
// called late by dispatch identifier with values out of its type's range (negative, huge, NaN,
// infinite, text) and with values its member refuses. Each call ends in a run-time error or a
// defined answer (ErrNumber 5 for a refused argument, 3 for a scale that is not connected, a
// repaired property), never in a crash, and puts no frame on the wire.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "control/dispatch.h"
#include "lan/lan_fixture.h"
#include "link/command_table.h"

namespace scalelink::testing {
namespace {

using control::AutoType;
using control::FuncDesc;
using control::ParamDesc;

// For each bound member of the type library, the main test builds an argument list the member
// accepts (Good) and then replaces one argument at a time. The replacements are first values its
// conversion must reject (OutOfType), then the IP texts of UnknownIps or the values of its row in
// InRangeTable, each with its expected outcome. Check resets the control before every call,
// invokes by dispatch identifier and classifies the result. It then proves silence by making one
// ReadWeight and comparing everything the fake scale heard with that single request. The test
// fails on any parameter with neither a row nor a kAnyValue entry, and on any row that matches no
// bound parameter.
constexpr const char* kIp = "127.0.0.2";
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Name indexes its text array by these values, so the two must stay in the same order.
enum class Outcome {
  Error,     // the call fails with a run-time error
  Refused,   // ErrNumber 5: the argument is out of range, nothing sent
  NoScale,   // ErrNumber 3: no connected scale has that IP text, nothing sent
  Neutral,   // a defined answer that involves no scale (empty text, a repaired property, ...)
  Accepted,  // free text: cut and mapped to the scale's characters, then sent like any other
};

const char* Name(Outcome o) {
  static constexpr const char* kNames[] = {"run-time error", "ErrNumber 5", "ErrNumber 3",
                                           "defined answer", "accepted"};
  return kNames[static_cast<int>(o)];
}

// Texts longer than 24 characters are replaced by their length so that failure messages stay
// short; for example, the 100000-digit text prints as "100000 characters".
std::string Describe(const Variant& v) {
  std::string text = v.AsText();
  if (text.size() > 24) text = std::to_string(text.size()) + " characters";
  return std::string(KindName(v.kind())) + " " + text;
}

// Values no parameter of the type can take: the conversion a host applies refuses them.
std::vector<Variant> OutOfType(AutoType type) {
  const Variant hugeText = Variant::Text(std::string(100000, '9'));
  const Variant words = Variant::Text("abc");
  switch (type) {
    case AutoType::Byte:
      // -1 and 256 sit one past each end of 0..255. Empty text is listed too, because conversion
      // treats it as a type mismatch rather than as zero.
      return {Variant::Long(-1),     Variant::Long(256),
              Variant::Double(1e12), Variant::Double(kNaN),
              Variant::Double(kInf), words,
              Variant::Text(""),     hugeText};
    case AutoType::Integer:
      // -32769 and 32768 are one past each end of the 16-bit range.
      return {Variant::Long(-32769),
              Variant::Long(32768),
              Variant::Double(-1e12),
              Variant::Double(kNaN),
              Variant::Double(-kInf),
              words,
              hugeText};
    case AutoType::Long:
    case AutoType::TypeEnum:
    case AutoType::ComEnum:
    case AutoType::ModEnum:
      // Enumerations convert as 32-bit integers, so ±3e9, which is beyond about 2.1e9, overflows
      // them just as it overflows a Long.
      return {Variant::Double(3e9), Variant::Double(-3e9), Variant::Double(kNaN), words, hugeText};
    case AutoType::Single:
      // 1e39 is above the largest float, which is about 3.4e38.
      return {Variant::Double(1e39), Variant::Double(-kInf), words, hugeText};
    case AutoType::Double:
      // Every number converts to Double, so only text that is not plain decimal fails here: a
      // comma, hex, nan or words.
      return {words, Variant::Text("1,5"), Variant::Text("0x10"), Variant::Text("nan")};
    case AutoType::Boolean:
      return {words, Variant::Text("yes")};
    default:
      return {};  // text and variant parameters take any value
  }
}

// A value each parameter takes, so that only the one under test is wrong.
Variant Good(std::string_view member, const ParamDesc& p, std::uint16_t port) {
  // Values are chosen inside the ranges the rows below refuse. For example, year 1391 lies between
  // the refused 1385 and 1402, and the serial number has the form that the refused texts break.
  static const std::map<std::string_view, Variant> byName = {
      {"IPStr", Variant::Text(kIp)},           {"SerialNumber", Variant::Text("123456-789")},
      {"CurrentMin", Variant::Integer(30)},    {"CurrentHour", Variant::Integer(9)},
      {"CurrentDay", Variant::Integer(14)},    {"CurrentMonth", Variant::Integer(3)},
      {"CurrentYear", Variant::Integer(1391)}, {"ChangeClockDateAcc", Variant::Integer(0)},
      {"MemoryNo", Variant::Integer(5)},       {"ChangG", Variant::Boolean(true)},
      {"NewType", Variant::Long(LAN)},         {"NewMod", Variant::Long(Birch)},
  };
  // Every OpenConnection parameter gets the fixture's own port, so the call reopens the listener
  // where Reset expects it. The 16-bit cast matches the Integer the member takes.
  if (member == "OpenConnection") return Variant::Integer(static_cast<std::int16_t>(port));
  if (member == "CommPort") return Variant::Long(COM2);
  if (const auto it = byName.find(p.name); it != byName.end()) return it->second;
  // Any other parameter gets a small value of its kind: text 12, False, or Integer 1, which
  // converts to every numeric and enumeration type.
  switch (p.type) {
    case AutoType::Text:
      return Variant::Text("12");
    case AutoType::Boolean:
      return Variant::Boolean(false);
    default:
      return Variant::Integer(1);
  }
}

// Values of the parameter's own type that its member refuses or answers in a defined way.
struct InRange {
  std::string_view member;
  std::string_view param;
  std::vector<Variant> values;
  Outcome outcome;
};

// Makes Integer variants, so values such as 255 or 771 pass the 16-bit conversion and reach the
// member's own range check instead of failing as out of type.
std::vector<Variant> Bytes(std::initializer_list<int> values) {
  std::vector<Variant> out;
  for (int v : values) out.push_back(Variant::Integer(static_cast<std::int16_t>(v)));
  return out;
}

// The table is a function-local static built from these locals on the first call only. Later calls
// rebuild the locals but return the same table.
const std::vector<InRange>& InRangeTable() {
  const Variant hugeText = Variant::Text(std::string(1 << 20, 'x'));
  const Variant invalidUtf8 = Variant::Text("\xC3\x28\xFF\xF0\x9F");
  const std::vector<Variant> reals = {Variant::Double(-1), Variant::Double(kNaN),
                                      Variant::Double(kInf), Variant::Double(1e300)};
  const std::vector<Variant> rows = {Variant::Double(0),    Variant::Double(-1),
                                     Variant::Double(0.5),  Variant::Double(kNaN),
                                     Variant::Double(kInf), Variant::Double(1e300)};
  // These include text because ChangeClockDateAcc and ChangeDivisionAcc accept any type of value.
  // Their member, not the conversion, must refuse abc, 2, -1, 0.5 and NaN.
  const std::vector<Variant> flags = {Variant::Integer(2), Variant::Integer(-1),
                                      Variant::Double(0.5), Variant::Double(kNaN),
                                      Variant::Text("abc")};
  // Puts to the three enumeration properties repair or keep the value, so they are Neutral. The
  // Index of ReadIP and ChangeToReadState raises a run-time error, while ReadSalePacket answers
  // the same values in a defined way. Free text is cut and sent, so it is Accepted, and every
  // other row is refused with ErrNumber 5. Several rows mark edges: WriteFactorNumber refuses
  // 2001, and Answer refuses slots 0 and 151.
  static const std::vector<InRange> table = {
      {"ConnectionType",
       "NewType",
       {Variant::Long(0), Variant::Long(-1), Variant::Long(99)},
       Outcome::Neutral},
      {"CommPort",
       "NewPort",
       {Variant::Long(0), Variant::Long(5), Variant::Long(-7)},
       Outcome::Neutral},
      {"Model",
       "NewMod",
       {Variant::Long(0), Variant::Long(6), Variant::Long(-1)},
       Outcome::Neutral},
      {"ReadIP",
       "Index",
       {Variant::Integer(-1), Variant::Integer(1001), Variant::Integer(32767)},
       Outcome::Error},
      {"WriteScaleInfo", "ModelID", Bytes({16, 255}), Outcome::Refused},
      {"WriteScaleInfo", "VerionID", Bytes({16, 255}), Outcome::Refused},
      {"WriteScaleInfo",
       "SerialNumber",
       {Variant::Text(""), Variant::Text("12345"), Variant::Text("123456789-0"), hugeText,
        invalidUtf8, Variant::Double(kNaN)},
       Outcome::Refused},
      {"WriteDescription", "ShopName", {hugeText, invalidUtf8}, Outcome::Accepted},
      {"WriteDescription", "Endmessage", {hugeText, invalidUtf8}, Outcome::Accepted},
      {"WriteClockDate", "CurrentMin", Bytes({0, 60, 255}), Outcome::Refused},
      {"WriteClockDate", "CurrentHour", Bytes({24, 25, 255}), Outcome::Refused},
      {"WriteClockDate", "CurrentDay", Bytes({32, 255}), Outcome::Refused},
      {"WriteClockDate", "CurrentMonth", Bytes({0, 13, 255}), Outcome::Refused},
      {"WriteClockDate", "CurrentYear", Bytes({1385, 1402, -1, 32767, -32768}), Outcome::Refused},
      {"WriteAccessCode", "IDAcc", Bytes({2, 255}), Outcome::Refused},
      {"WriteAccessCode", "BoudRate", Bytes({2, 255}), Outcome::Refused},
      {"WriteAccessCode", "RenameMemoryAcc", Bytes({2, 255}), Outcome::Refused},
      {"WriteAccessCode", "RenameShopNameAcc", Bytes({2, 255}), Outcome::Refused},
      {"WriteAccessCode", "ChangeClockDateAcc", flags, Outcome::Refused},
      {"WriteAccessCode", "ChangeDivisionAcc", flags, Outcome::Refused},
      {"WriteFactorNumber",
       "FactorNumber",
       {Variant::Double(-1), Variant::Double(2001), Variant::Double(kNaN), Variant::Double(3e38)},
       Outcome::Refused},
      {"WriteDirectMemory", "MemoryNo", Bytes({-1, 771, 32767, -32768}), Outcome::Refused},
      {"WriteDirectMemory", "MemoryType", Bytes({86, -171, 32767, -32768}), Outcome::Refused},
      {"WriteDirectMemory", "MemoryName", {hugeText, invalidUtf8}, Outcome::Accepted},
      {"WriteDirectMemory",
       "UntiPrice",
       {Variant::Double(-1), Variant::Double(100000), Variant::Double(kNaN), Variant::Double(3e38)},
       Outcome::Refused},
      {"WriteDirectMemory", "GPrice", reals, Outcome::Refused},
      {"WriteDirectMemory", "GWeight", reals, Outcome::Refused},
      {"ReadDirectMemory", "MemoryNo", Bytes({-1, 771, 32767, -32768}), Outcome::Refused},
      {"ReadSalePacket", "Index", rows, Outcome::Neutral},
      {"ChangeToReadState", "Index", rows, Outcome::Error},
      {"Convert", "msg", {hugeText, invalidUtf8}, Outcome::Neutral},
      {"SaleConvert", "msg", {hugeText, invalidUtf8}, Outcome::Neutral},
      {"BufferProcessing", "InputStr", {hugeText, invalidUtf8}, Outcome::Neutral},
      {"Answer", "Nom", Bytes({0, 151, 255}), Outcome::Error},
      {"SaleAnswer", "Nom", Bytes({0, 151, 255}), Outcome::Error},
  };
  return table;
}

// Parameters every value of whose type is valid: only the out-of-type values apply.
const std::set<std::pair<std::string_view, std::string_view>> kAnyValue = {
    {"OpenConnection", "NewPort"},   {"NetWork", "NewStatus"},
    {"WritePavilionNumber", "IDNo"}, {"WritePavilionNumber", "PavilionNo"},
    {"ReadCalibInfo", "DeviceID"},   {"SetScaleID", "DeviceID"},
    {"SetScaleID", "NewID"},         {"WriteDirectMemory", "ChangG"},
    {"ReadSaleMemory", "BeforSale"}, {"ActivateScale", "BeforSale"},
    {"ActivateScale2", "BeforSale"},
};

// IP texts no connected scale has.
std::vector<Variant> UnknownIps() {
  // These are near misses of kIp, such as a trailing space. The 11-byte string keeps an embedded
  // NUL and an x after the address, so a comparison that stopped at the NUL would match wrongly.
  // NaN and -5 convert to text rather than failing, so they also reach the member's lookup.
  return {Variant::Text(""),
          Variant::Text("127.0.0.250"),
          Variant::Text("127.0.0.2 "),
          Variant::Text(std::string("127.0.0.2\0x", 11)),
          Variant::Text(std::string(1 << 20, '7')),
          Variant::Text("\xC3\x28\xFF"),
          Variant::Double(kNaN),
          Variant::Integer(-5)};
}

class BadHostInput : public LanTest {
 protected:
  void SetUp() override {
    LanTest::SetUp();
    // The fake scale answers a weight answer only to requests whose third byte is the ReadWeight
    // command, and gives no reply to anything else. That is enough for the ReadWeight in
    // ExpectNothingSent to succeed.
    scale = &Connect(kIp, [](const std::string& request) {
      return request.size() > 2 && request[2] == link::Command::ReadWeight ? WeightAnswer(0, 0, 1)
                                                                           : std::string();
    });
  }

  // Undoes what the previous call may have changed. It reopens the listener if it is closed or on
  // another port, stops the timer, restores LAN and clears what the scale heard.
  void Reset() {
    C& c = *control;
    if (c.Sockets()[0].State() != platform::SocketState::Listening || c.ListeningPort() != port) {
      c.OpenConnection(static_cast<std::int16_t>(port));
    }
    c.DeActiveTimer();
    c.ConnectionType(LAN);
    // 7 is neither 0, 3 nor 5, so an ErrNumber check cannot pass on a value left over from the
    // previous call.
    c.SetErrNumber(7);
    scale->requests.clear();
  }

  // The next exchange's request is the first thing the scale hears: nothing went out before it.
  void ExpectNothingSent(const std::string& what) {
    // The argument under test may have changed the connection type, which would keep the probe
    // from being sent.
    control->ConnectionType(LAN);
    ASSERT_TRUE(control->ReadWeight(kIp)) << what;
    std::string heard;
    for (const auto& r : scale->requests) heard += r;
    // Any frame the call sent would appear in front of these five bytes of the probe request.
    EXPECT_EQ(heard, std::string("\x00\x00\x23\x00\x52", 5)) << what << ": a frame went out";
  }

  // Calls the function with args and checks the outcome.
  void Check(const FuncDesc& f, std::vector<Variant> args, Outcome outcome,
             const std::string& what) {
    Reset();
    // Property puts are invoked as puts only. Everything else gets the method and property-get
    // flags together, as a host calling by name passes them.
    const unsigned kinds = f.kind == control::kPropertyPut
                               ? control::kPropertyPut
                               : control::kMethod | control::kPropertyGet;
    Variant result;
    bool failed = false;
    try {
      result = control::Invoke(*control, f.dispid, kinds, args);
    } catch (const control::RuntimeError&) {
      failed = true;
    } catch (const std::exception& e) {
      ADD_FAILURE() << what << ": escaped as " << e.what();
      return;
    }
    ++calls;
    switch (outcome) {
      case Outcome::Error:
        EXPECT_TRUE(failed) << what << ": expected a run-time error";
        break;
      case Outcome::Refused:
      case Outcome::NoScale:
        EXPECT_FALSE(failed) << what;
        EXPECT_EQ(result, Variant::Boolean(false)) << what;
        EXPECT_EQ(control->ErrNumber(), outcome == Outcome::Refused ? 5 : 3) << what;
        break;
      case Outcome::Neutral:
      case Outcome::Accepted:
        EXPECT_FALSE(failed) << what;
        break;
    }
    // Accepted free text is really sent, so only the other outcomes are checked for silence.
    if (outcome != Outcome::Accepted) ExpectNothingSent(what);
  }

  using C = ZelvorScaleOCX3;
  platform::VirtualClock clock;
  FakeScale* scale = nullptr;
  int calls = 0;
};

TEST_F(BadHostInput, EveryParameterOfEveryMemberRefusesNonsenseWithoutSendingAnything) {
  std::map<std::pair<std::string_view, std::string_view>, const InRange*> inRange;
  // Rows are keyed by member and parameter, and each is erased once used. Whatever is left after
  // the loop matched no bound parameter.
  for (const InRange& row : InRangeTable()) inRange[{row.member, row.param}] = &row;

  for (const FuncDesc& f : control::TypeLibrary().dispatch.functions) {
    if (!control::IsBound(f)) continue;
    const std::string member =
        std::string(f.name) + " (" + std::string(control::InvokeKindName(f.kind)) + ")";
    std::vector<Variant> good;
    for (const ParamDesc& p : f.params) good.push_back(Good(f.name, p, port));

    // One argument too many, and (for members that take some) one too few.
    std::vector<Variant> more = good;
    more.push_back(Variant::Integer(1));
    Check(f, more, Outcome::Error, member + " with an extra argument");
    if (!good.empty()) {
      Check(f, std::vector<Variant>(good.begin(), good.end() - 1), Outcome::Error,
            member + " missing an argument");
    }

    for (std::size_t i = 0; i < f.params.size(); ++i) {
      const ParamDesc& p = f.params[i];
      const std::string where = member + " " + std::string(p.name) + " = ";
      for (const Variant& v : OutOfType(p.type)) {
        std::vector<Variant> args = good;
        // Only parameter i is wrong, so the error can be pinned on it.
        args[i] = v;
        Check(f, args, Outcome::Error, where + Describe(v));
      }
      std::vector<Variant> values;
      Outcome outcome = Outcome::Neutral;
      if (p.name == "IPStr") {
        values = UnknownIps();
        // ActivateScale2 answers unknown IPs in a defined way instead of setting ErrNumber 3.
        outcome = f.name == "ActivateScale2" ? Outcome::Neutral : Outcome::NoScale;
      } else if (const auto it = inRange.find({f.name, p.name}); it != inRange.end()) {
        values = it->second->values;
        outcome = it->second->outcome;
        inRange.erase(it);
      } else {
        // A new parameter has to be classified here: without a row, it must be listed in
        // kAnyValue.
        EXPECT_TRUE(kAnyValue.count({f.name, p.name}))
            << where << "... has no row: say which of its values are refused";
      }
      for (const Variant& v : values) {
        std::vector<Variant> args = good;
        args[i] = v;
        Check(f, args, outcome, where + Describe(v) + " (" + Name(outcome) + ")");
      }
    }
  }
  for (const auto& [key, row] : inRange) {
    ADD_FAILURE() << key.first << " " << key.second << ": a row for no bound parameter";
  }
  // Guards against the loop covering too little, for example when the type library comes back
  // empty.
  EXPECT_GT(calls, 300);
}

// The properties a host wrote nonsense to are repaired or kept as the interface says.
TEST_F(BadHostInput, PropertyWritesRepairOrKeepTheirValue) {
  // Each case writes one value and reads the property back. Model repairs both 6 and -1 to Aster,
  // CommPort repairs 9 to COM1, and ConnectionType keeps 99.
  const struct {
    std::string_view member;
    Variant value;
    std::int32_t reads;
  } cases[] = {
      {"Model", Variant::Long(6), Aster},
      {"Model", Variant::Long(-1), Aster},
      {"CommPort", Variant::Long(9), COM1},
      {"ConnectionType", Variant::Long(99), 99},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.member) + " = " + Describe(c.value));
    std::vector<Variant> args = {c.value};
    const std::int32_t dispid = *control::FindMember(c.member);
    control::Invoke(*control, dispid, control::kPropertyPut, args);
    std::vector<Variant> none;
    EXPECT_EQ(control::Invoke(*control, dispid, control::kPropertyGet, none),
              Variant::Long(c.reads));
    // CommPort takes its argument by reference, so the repaired value is also written back into
    // args.
    if (c.member == "CommPort") {
      EXPECT_EQ(args[0], Variant::Long(COM1)) << "by reference";
    }
  }
  // ConnectionType is still 99 here, which selects no transport, so ReadWeight fails without
  // sending anything.
  EXPECT_FALSE(control->ReadWeight(kIp)) << "no transport: nothing happens";
  control->ConnectionType(LAN);
  ExpectNothingSent("after the writes");
}

}  // namespace
}  // namespace scalelink::testing
