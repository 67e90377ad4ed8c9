// The whole default interface walked: each bound function, called late by identifier and by
// name, leaves the control as the early-bound call of the same C++ member does.
#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <map>
#include <sstream>

#include "control/dispatch.h"
#include "lan/lan_fixture.h"
#include "link/command_table.h"
#include "link/receiver.h"
#include "platform/timer.h"

namespace scalelink::testing {
namespace {

using control::FindFunction;
using control::FindMember;
using control::FuncDesc;
using control::Invoke;
using control::InvokeKind;
using C = ZelvorScaleOCX3;

// A late-bound host that does not know whether a name is a method or a property read passes both
// flags at once. The walk invokes every entry except a property put with this combined mask, so
// Invoke has to pick the right function from the member itself.
constexpr unsigned kCall = control::kMethod | control::kPropertyGet;
// Every networked member gets this address as its IPStr argument. SetUp connects the fake scale
// under the same address, so each request reaches that scale and not a real device.
constexpr const char* kIp = "127.0.0.2";

// NewPort is a 16-bit integer: ports above 32767 travel as their two's complement.
std::int16_t AsInteger(std::uint16_t port) {
  // For example, 40000 leaves as 40000 − 65536 = −25536, and any port up to 32767 is unchanged.
  // The early and late OpenConnection calls both use this form, so they open the same port.
  return static_cast<std::int16_t>(port);
}

// The kind name goes before the text, so a change of kind shows in the state even where AsText
// reads the same, such as Integer 0 against Double 0.
std::string Describe(const Variant& v) {
  return std::string(KindName(v.kind())) + ":" + v.AsText();
}

// Everything a member could change, as text so that a difference reads well.
std::string State(C& c, const FakeScale& scale) {
  std::ostringstream s;
  // The link state comes from link::Link() rather than from the control. Changes that members make
  // there, such as buffers, the log or the activation flag, are compared along with the control's
  // own fields.
  const auto& link = link::Link();
  s << "ErrNumber=" << int(c.ErrNumber()) << " SaleNumber=" << int(c.SaleNumber())
    << " MaxScaleNO=" << c.MaxScaleNO() << " Model=" << c.Model() << " NetWork=" << c.NetWork()
    << " CommPort=" << c.CommPort() << " ConnectionType=" << c.ConnectionType()
    << " listener=" << platform::SocketStateName(c.Sockets()[0].State())
    << " port=" << c.ListeningPort() << " timer=" << c.ActivationTimer().Enabled()
    << " ActivationEnabled=" << link.ActivationEnabled << "\nAnswers:";
  // Answers and SaleAnswers are indexed from 1. Only these windows are compared: slots 1–4 include
  // slot 2, which Reset seeds, and slots 1–8 include slot 3. A change to a slot past the window
  // does not show.
  for (int i = 1; i <= 4; ++i) s << " " << Describe(c.Answers()(i));
  s << "\nSaleAnswers:";
  for (int i = 1; i <= 8; ++i) s << " " << Describe(c.SaleAnswers()(i));
  s << "\nReceiveBuffer:";
  // Only the first twelve bytes of each receive buffer take part in the comparison.
  for (int i = 1; i <= 12; ++i) s << " " << int(link.ReceiveBuffer(i));
  s << "\nSaleReceiveBuffer:";
  for (int i = 1; i <= 12; ++i) s << " " << int(link.SaleReceiveBuffer(i));
  s << "\nLog:";
  // Each logged packet up to PacketCount is written as its code followed by "c" if it was consumed
  // or "u" if not. This makes a member that marks a packet as read show up as a difference.
  for (std::size_t i = 1; i <= link.PacketCount; ++i) {
    s << " " << int(link.Log(i).Code) << (link.Log(i).Consumed ? "c" : "u");
  }
  s << "\nrequests:";
  // Each request the fake scale received is written as its length and last byte. The count and
  // order of requests then show without printing whole frames.
  for (const auto& r : scale.requests) s << " " << r.size() << "/" << int(r.back());
  return s.str();
}

// An early-bound call of one member, and the arguments a late-bound host passes for the same.
// `early` may write back into its copy of the arguments what a by-reference parameter got.
struct EarlyCall {
  // This is the member name looked up with FindMember, and it is also the spelling that is
  // lower-cased for the second late call.
  std::string_view name;
  // Selects which of the member's functions the entry targets: its property get, its property put,
  // or its method.
  InvokeKind kind;
  // These are the arguments in the order and Variant kinds a host would pass. Both the early and
  // the late call start from their own copy.
  std::vector<Variant> args;
  // Receives the copied arguments so that a by-reference parameter's new value can be written back
  // into them and compared with what Invoke writes back.
  std::function<Variant(C&, std::vector<Variant>&)> early;
  // An optional step run after Reset and before both the early and the late call. It puts the
  // control into a state where the member has something to change, such as an active timer for
  // DeActiveTimer or a closed listener for OpenConnection.
  std::function<void(C&)> setup = nullptr;
};

// The late arguments often differ in kind from the C++ parameter, so the late path has to convert
// them. Examples: Model is given Double(3) where the early call passes Cedar, NetWork is given
// Integer(-1) for true, and ReadIP is given Double(1) for 1.
std::vector<EarlyCall> EarlyCalls(std::uint16_t port) {
  using control::kMethod;
  using control::kPropertyGet;
  using control::kPropertyPut;
  // One Text variant is built once and shared by every entry that takes IPStr.
  const Variant ip = Variant::Text(kIp);
  return {
      {"ConnectionType",
       kPropertyGet,
       {},
       [](C& c, auto&) { return Variant::Long(c.ConnectionType()); }},
      {"ConnectionType",
       kPropertyPut,
       {Variant::Integer(1)},
       [](C& c, auto&) { return c.ConnectionType(RS232), Variant(); }},
      {"OpenConnection",
       kMethod,
       {Variant::Long(AsInteger(port))},
       [port](C& c, auto&) { return c.OpenConnection(AsInteger(port)), Variant(); },
       [](C& c) { c.CloseConnection(); }},
      {"MaxScaleNO",
       kPropertyGet,
       {},
       [](C& c, auto&) { return Variant::Integer(c.MaxScaleNO()); }},
      {"ReadIP",
       kMethod,
       {Variant::Double(1)},
       [](C& c, auto&) { return Variant::Text(c.ReadIP(1)); }},
      {"ReadOffScale", kMethod, {}, [](C& c, auto&) { return Variant::Boolean(c.ReadOffScale()); }},
      {"CloseConnection", kMethod, {}, [](C& c, auto&) { return c.CloseConnection(), Variant(); }},
      {"NetWork", kPropertyGet, {}, [](C& c, auto&) { return Variant::Boolean(c.NetWork()); }},
      {"NetWork",
       kPropertyPut,
       {Variant::Integer(-1)},
       [](C& c, auto&) { return c.NetWork(true), Variant(); }},
      {"CommPort", kPropertyGet, {}, [](C& c, auto&) { return Variant::Long(c.CommPort()); }},
      {"CommPort",
       kPropertyPut,
       {Variant::Integer(7)},
       [](C& c, std::vector<Variant>& args) {
         // CommPort takes its argument by reference and repairs an out-of-range value. The
         // properties test shows 7 becoming 1 in the caller's variable, and that repaired value is
         // recorded back into args[0] as a Long.
         auto v = static_cast<ComEnum>(7);
         c.CommPort(v);
         args[0] = Variant::Long(v);
         return Variant();
       }},
      {"CommPort",
       kPropertyPut,
       {Variant::Text("3")},
       [](C& c, std::vector<Variant>& args) {
         // The late argument here is the text "3", so Invoke must turn it into COM3. The early
         // call passes COM3 directly and writes it back as a Long, so the late path's written-back
         // argument must hold that Long as well.
         ComEnum v = COM3;
         c.CommPort(v);
         args[0] = Variant::Long(v);
         return Variant();
       }},
      {"Model", kPropertyGet, {}, [](C& c, auto&) { return Variant::Long(c.Model()); }},
      {"Model",
       kPropertyPut,
       {Variant::Double(3)},
       [](C& c, auto&) { return c.Model(Cedar), Variant(); }},
      {"ErrNumber", kPropertyGet, {}, [](C& c, auto&) { return Variant::Byte(c.ErrNumber()); }},
      {"SaleNumber", kPropertyGet, {}, [](C& c, auto&) { return Variant::Byte(c.SaleNumber()); }},
      {"ReadWeight",
       kMethod,
       {ip},
       [](C& c, auto&) { return Variant::Boolean(c.ReadWeight(kIp)); }},
      {"ReadSaleMemory",
       kMethod,
       {Variant::Boolean(true), ip},
       [](C& c, auto&) { return Variant::Boolean(c.ReadSaleMemory(true, kIp)); }},
      // Scale settings, product memories and display: the scale here answers none of them, so
      // each ends in the time-out after sending its request.
      {"ReadScaleInfo",
       kMethod,
       {ip},
       [](C& c, auto&) { return Variant::Boolean(c.ReadScaleInfo(kIp)); }},
      {"WriteScaleInfo",
       kMethod,
       {Variant::Integer(3), Variant::Text("2"), Variant::Text("123456-789"), ip},
       [](C& c, auto&) { return Variant::Boolean(c.WriteScaleInfo(3, 2, "123456-789", kIp)); }},
      {"ReadVersion",
       kMethod,
       {ip},
       [](C& c, auto&) { return Variant::Boolean(c.ReadVersion(kIp)); }},
      {"ReadCalibInfo",
       kMethod,
       {Variant::Integer(1)},
       [](C& c, auto&) { return Variant::Boolean(c.ReadCalibInfo(1)); }},
      {"SetScaleID",
       kMethod,
       {Variant::Integer(1), Variant::Double(2)},
       [](C& c, auto&) { return Variant::Boolean(c.SetScaleID(1, 2)); }},
      {"WriteClockDate",
       kMethod,
       {Variant::Integer(30), Variant::Integer(14), Variant::Integer(31), Variant::Integer(6),
        Variant::Long(1390), ip},
       [](C& c, auto&) { return Variant::Boolean(c.WriteClockDate(30, 14, 31, 6, 1390, kIp)); }},
      {"ReadClockDate",
       kMethod,
       {ip},
       [](C& c, auto&) { return Variant::Boolean(c.ReadClockDate(kIp)); }},
      {"WriteDescription",
       kMethod,
       {Variant::Text("\xD9\x86\xD8\xA7\xD9\x86"), Variant::Text("end"), ip},
       [](C& c, auto&) {
         // The early call uses exactly the same bytes as the late arguments, so any difference
         // comes from the conversion and not from the data.
         return Variant::Boolean(c.WriteDescription("\xD9\x86\xD8\xA7\xD9\x86", "end", kIp));
       }},
      {"ReadDescription",
       kMethod,
       {ip},
       [](C& c, auto&) { return Variant::Boolean(c.ReadDescription(kIp)); }},
      {"ManagerLockOn",
       kMethod,
       {ip},
       [](C& c, auto&) { return Variant::Boolean(c.ManagerLockOn(kIp)); }},
      {"ManagerLockOff",
       kMethod,
       {ip},
       [](C& c, auto&) { return Variant::Boolean(c.ManagerLockOff(kIp)); }},
      {"ReadManagerLock",
       kMethod,
       {ip},
       [](C& c, auto&) { return Variant::Boolean(c.ReadManagerLock(kIp)); }},
      {"WriteAccessCode",
       kMethod,
       {Variant::Integer(1), Variant::Integer(0), Variant::Integer(0), Variant::Integer(1),
        Variant::Text("1"), Variant::Integer(1), ip},
       [](C& c, std::vector<Variant>& args) {
         // ChangeDivisionAcc is the by-reference parameter. It starts as the same Integer(1) the
         // late arguments carry, and whatever the control leaves in it is copied into args[5] for
         // the by-reference comparison.
         Variant division = Variant::Integer(1);
         const bool ok = c.WriteAccessCode(1, 0, 0, 1, Variant::Text("1"), division, kIp);
         args[5] = division;
         return Variant::Boolean(ok);
       }},
      {"WriteFactorNumber",
       kMethod,
       {Variant::Double(2000), ip},
       [](C& c, auto&) { return Variant::Boolean(c.WriteFactorNumber(2000, kIp)); }},
      {"ReadFactorNumber",
       kMethod,
       {ip},
       [](C& c, auto&) { return Variant::Boolean(c.ReadFactorNumber(kIp)); }},
      {"WritePavilionNumber",
       kMethod,
       {Variant::Integer(3), Variant::Integer(120), ip},
       [](C& c, auto&) { return Variant::Boolean(c.WritePavilionNumber(3, 120, kIp)); }},
      {"EraseE2prom",
       kMethod,
       {ip},
       [](C& c, auto&) { return Variant::Boolean(c.EraseE2prom(kIp)); }},
      {"DefaultEErom",
       kMethod,
       {ip},
       [](C& c, auto&) { return Variant::Boolean(c.DefaultEErom(kIp)); }},
      {"WriteDirectMemory",
       kMethod,
       {Variant::Integer(5), Variant::Integer(1), Variant::Text("12"), Variant::Double(70000),
        Variant::Double(16777217), Variant::Double(5), Variant::Boolean(true), ip},
       [](C& c, auto&) {
         return Variant::Boolean(c.WriteDirectMemory(5, 1, "12", 70000, 16777217, 5, true, kIp));
       }},
      {"ReadDirectMemory",
       kMethod,
       {Variant::Integer(770), ip},
       [](C& c, auto&) { return Variant::Boolean(c.ReadDirectMemory(770, kIp)); }},
      {"ReadDisplay",
       kMethod,
       {ip},
       [](C& c, auto&) { return Variant::Boolean(c.ReadDisplay(kIp)); }},
      {"ISExistNewSalePacket",
       kMethod,
       {},
       [](C& c, auto&) { return Variant::Double(c.ISExistNewSalePacket()); }},
      {"ReadSalePacket",
       kMethod,
       {Variant::Integer(1)},
       [](C& c, auto&) { return Variant::Text(c.ReadSalePacket(1)); }},
      {"ChangeToReadState",
       kMethod,
       {Variant::Text("1")},
       [](C& c, auto&) { return c.ChangeToReadState(1), Variant(); }},
      {"Convert",
       kMethod,
       {Variant::Text("\x01\x02\xFF")},
       [](C& c, auto&) { return Variant::Integer(c.Convert("\x01\x02\xFF")); }},
      {"SaleConvert",
       kMethod,
       {Variant::Text("\x05\x06\x07")},
       [](C& c, auto&) { return Variant::Integer(c.SaleConvert("\x05\x06\x07")); }},
      {"BufferProcessing",
       kMethod,
       {Variant::Text(std::string("\x00\x81\x14\x0A\x99", 5))},
       [](C& c, auto&) {
         // The explicit length of 5 is needed because the bytes begin with a NUL. Without it, the
         // const char* constructor would stop at that first byte and pass an empty string.
         return c.BufferProcessing(std::string("\x00\x81\x14\x0A\x99", 5)), Variant();
       }},
      {"ManageEVRecieve", kMethod, {}, [](C& c, auto&) { return c.ManageEVRecieve(), Variant(); }},
      {"Answer", kMethod, {Variant::Integer(2)}, [](C& c, auto&) { return c.Answer(2); }},
      {"SaleAnswer", kMethod, {Variant::Double(3)}, [](C& c, auto&) { return c.SaleAnswer(3); }},
      {"ActivateScale",
       kMethod,
       {ip, Variant::Boolean(true)},
       [](C& c, auto&) { return Variant::Boolean(c.ActivateScale(kIp, true)); }},
      {"ActivateScale2",
       kMethod,
       {ip, Variant::Boolean(false)},
       [](C& c, auto&) { return Variant::Boolean(c.ActivateScale2(kIp, false)); }},
      {"ActiveTimer", kMethod, {}, [](C& c, auto&) { return c.ActiveTimer(), Variant(); }},
      {"DeActiveTimer",
       kMethod,
       {},
       [](C& c, auto&) { return c.DeActiveTimer(), Variant(); },
       [](C& c) { c.ActiveTimer(); }},
  };
}

// The control, port and Connect used below come from the LanTest base class.
class LateBindingWalk : public LanTest {
 protected:
  void SetUp() override {
    LanTest::SetUp();
    // Byte 2 of a request is read as its command, and a request shorter than three bytes gets no
    // reply. Only ReadWeight and ActivateScale are answered; every other command stays silent.
    scale = &Connect(kIp, [](const std::string& request) -> std::string {
      if (request.size() < 3) return {};
      if (request[2] == link::Command::ReadWeight) return WeightAnswer(0x12, 0x34, 0x56);
      if (request[2] == link::Command::ActivateScale) return Ack();
      return {};  // silent: the exchange times out at once on the virtual clock
    });
  }

  // The same starting point before every call, with values a member can be told apart by.
  void Reset() {
    C& c = *control;
    // The listener is reopened only when it is not listening. This undoes a CloseConnection left
    // by the previous entry without opening the port twice.
    if (c.Sockets()[0].State() != platform::SocketState::Listening) {
      c.OpenConnection(AsInteger(port));
    }
    // The timer is switched off so that ActiveTimer has a change to show.
    c.DeActiveTimer();
    // Each starting value differs from what the puts write: LAN against RS232, Birch against
    // Cedar, false against true, and COM2 against COM3 or a repaired 7. Without that difference, a
    // put that did nothing would still pass.
    c.ConnectionType(LAN);
    c.Model(Birch);
    c.NetWork(false);
    // CommPort takes a non-const reference, so the value has to go through a variable.
    ComEnum com = COM2;
    c.CommPort(com);
    c.ClearAnswers();
    c.ClearSaleAnswers();
    // ErrNumber and SaleNumber are set to nonzero values so that a member which clears or sets
    // them shows in the state.
    c.SetErrNumber(7);
    c.SaleNumberRef() = 4;
    c.Answers()(2) = Variant::Text("answer two");
    c.SaleAnswers()(3) = Variant::Double(66036);
    auto& link = link::Link();
    // The log is emptied and then given a single sale report from kIp. Every entry therefore
    // starts from the same packet.
    link.Log.Reset();
    link.PacketCount = 0;
    link::AppendPacket(link, kIp, SaleReport(2));
    // Clearing the requests here makes the state list only the requests sent by the current call.
    scale->requests.clear();
  }

  platform::VirtualClock clock;
  FakeScale* scale = nullptr;
};

// Walks the whole default interface: each bound function, called late by identifier and by
// name, leaves the control as the early-bound call does and returns the same.
TEST_F(LateBindingWalk, EveryBoundMemberReachesTheSameCppMember) {
  const auto calls = EarlyCalls(port);
  // Keys point into the type library's function table. An entry found through FindFunction marks
  // its function as reached.
  std::map<const FuncDesc*, int> checked;
  for (const EarlyCall& call : calls) {
    // The trace names both member and kind, because several entries share a member name, for
    // example the three CommPort entries.
    SCOPED_TRACE(std::string(call.name) + " " + std::string(InvokeKindName(call.kind)));
    const FuncDesc* f = FindFunction(*FindMember(call.name), call.kind);
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(control::IsBound(*f)) << "the walk lists a member the binding lacks";
    ++checked[f];

    // The early run comes first: reset, optional setup, the C++ call on a copy of the arguments,
    // then the result and full state are recorded as the expected outcome.
    Reset();
    if (call.setup) call.setup(*control);
    std::vector<Variant> earlyArgs = call.args;
    const Variant earlyResult = call.early(*control, earlyArgs);
    const std::string earlyState = State(*control, *scale);

    // The late call runs twice: once under the exact name and once under the all-lowercase
    // spelling, so "ReadWeight" is also looked up as "readweight". "lowercase" is only a marker
    // for the second pass.
    for (std::string_view name : {call.name, std::string_view("lowercase")}) {
      std::string spelt(name == "lowercase" ? call.name : name);
      if (name == "lowercase") {
        for (char& ch : spelt) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      }
      Reset();
      if (call.setup) call.setup(*control);
      std::vector<Variant> lateArgs = call.args;
      // A property put is invoked with the put flag alone, and everything else uses kCall. For
      // example, "MaxScaleNO" has only a get, so with kCall Invoke must choose that get.
      const unsigned kinds = call.kind == control::kPropertyPut ? control::kPropertyPut : kCall;
      const Variant lateResult = Invoke(*control, *FindMember(spelt), kinds, lateArgs);
      EXPECT_EQ(lateResult, earlyResult) << spelt;
      EXPECT_EQ(State(*control, *scale), earlyState) << spelt;
      // After the call, the arguments must hold what the early call wrote back, so a by-reference
      // write that is lost or changes kind fails here.
      EXPECT_EQ(lateArgs, earlyArgs) << spelt << ": by-reference values";
    }
  }

  // A second pass over the default interface follows. Unbound functions are only listed, while
  // each bound one must have been reached by some entry.
  std::ostringstream unbound;
  for (const auto& f : control::TypeLibrary().dispatch.functions) {
    if (!control::IsBound(f)) {
      unbound << " " << f.name;
      continue;
    }
    // count() checks only that the key is present, so a function reached by several entries, such
    // as CommPort put, still yields 1.
    EXPECT_EQ(checked.count(&f), 1u) << f.name << " (" << control::InvokeKindName(f.kind)
                                     << ") is bound but the walk has no early call";
  }
  // Unbound names are printed rather than failed, so the output shows which functions the binding
  // leaves out.
  if (!unbound.str().empty()) std::cout << "[ unbound  ]" << unbound.str() << "\n";
}

}  // namespace
}  // namespace scalelink::testing
