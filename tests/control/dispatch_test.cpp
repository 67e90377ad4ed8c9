// Late binding: lookup by name, the binding against the type library, and wrong calls coming
// back as run-time errors.
#include "control/dispatch.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "control/scale_control.h"
#include "platform/tcp_socket.h"

namespace scalelink::testing {
namespace {

using control::FindMember;
using control::Invoke;
using control::RuntimeError;
using C = ZelvorScaleOCX3;

// Exercises the late-binding layer on a bare control. It checks the binding against the type
// library, FindMember's lookup regardless of letter case, and Invoke's failures as RuntimeError
// numbers, collected through ErrorOf. Two more tests cover a system socket error surfacing as a
// run-time error and a by-reference property argument updated in place. kCall combines the method
// and property-get flags, as a host passes them for a call or a read.
constexpr unsigned kCall = control::kMethod | control::kPropertyGet;

TEST(Dispatch, BindingAgreesWithTheTypeLibrary) {
  // Each mismatch string becomes its own failure, so an empty list passes.
  for (const std::string& problem : control::BindingMismatches()) ADD_FAILURE() << problem;
}

TEST(Dispatch, NamesMatchWithoutRegardToCase) {
  // These identifiers are the type library's values, and lookup finds the same one for any letter
  // case.
  EXPECT_EQ(FindMember("ReadWeight"), 1610809389);
  EXPECT_EQ(FindMember("readweight"), 1610809389);
  EXPECT_EQ(FindMember("COMMPORT"), 1745027075);
  // Events are not callable members, so they have no identifier.
  EXPECT_EQ(FindMember("ReceiveSalePacket"), std::nullopt);  // an event, not a member
  EXPECT_EQ(FindMember("ReadWeigh"), std::nullopt);
  EXPECT_EQ(FindMember(""), std::nullopt);
}

class InvokeErrors : public ::testing::Test {
 protected:
  // Returns 0 when the call did not throw, which fails any case that expects an error.
  int ErrorOf(std::int32_t dispid, unsigned kinds, std::vector<Variant> args) {
    try {
      Invoke(control, dispid, kinds, args);
    } catch (const RuntimeError& e) {
      return e.number();
    }
    return 0;
  }
  C control;
};

TEST_F(InvokeErrors, WrongCallsAreRunTimeErrors) {
  const std::int32_t answer = *FindMember("Answer");
  const std::int32_t errNumber = *FindMember("ErrNumber");
  const std::int32_t readWeight = *FindMember("ReadWeight");
  struct Case {
    const char* what;
    std::int32_t dispid;
    unsigned kinds;
    std::vector<Variant> args;
    int error;
  };
  // Answer slots run from 1 to 150, so 0 and 151 are out of range. 256 fails earlier with Overflow
  // because it does not fit the slot parameter's type.
  const Case cases[] = {
      {"unknown identifier", 12345, kCall, {}, control::kNoSuchMember},
      {"no argument", answer, kCall, {}, control::kArgumentNotOptional},
      {"two arguments",
       answer,
       kCall,
       {Variant::Byte(1), Variant::Byte(2)},
       control::kWrongArgumentCount},
      {"slot 0", answer, kCall, {Variant::Integer(0)}, control::kSubscriptOutOfRange},
      {"slot 151", answer, kCall, {Variant::Integer(151)}, control::kSubscriptOutOfRange},
      {"slot 256", answer, kCall, {Variant::Integer(256)}, control::kOverflow},
      {"slot as text", answer, kCall, {Variant::Text("one")}, control::kTypeMismatch},
      {"write a read-only property",
       errNumber,
       control::kPropertyPut,
       {Variant::Byte(1)},
       control::kNoSuchMember},
      {"read a property with an argument",
       errNumber,
       kCall,
       {Variant::Byte(1)},
       control::kWrongArgumentCount},
      {"assign to a method",
       readWeight,
       control::kPropertyPut,
       {Variant::Text("127.0.0.2")},
       control::kNoSuchMember},
      {"no socket 5",
       *FindMember("ReadIP"),
       kCall,
       {Variant::Integer(5)},
       control::kSubscriptOutOfRange},
      {"no log row",
       *FindMember("ChangeToReadState"),
       kCall,
       {Variant::Double(5000)},
       control::kSubscriptOutOfRange},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.dispid, c.kinds, c.args), c.error) << c.what;

  // Any unbound function must raise kNotImplemented. The first one is called with as many
  // arguments as it declares, so the argument-count check cannot fail first.
  const auto unbound = control::UnboundFunctions();
  if (!unbound.empty()) {
    EXPECT_EQ(ErrorOf(unbound.front()->dispid, unbound.front()->kind,
                      std::vector<Variant>(unbound.front()->params.size(), Variant::Integer(1))),
              control::kNotImplemented)
        << unbound.front()->name;
  }
}

TEST_F(InvokeErrors, SocketFailureCarriesTheSystemsCodeAndText) {
  platform::TcpSocket holder;
  holder.SetLocalAddress("127.0.0.1");
  holder.Listen();
  // The port goes through a 16-bit cast to match the width the member takes.
  std::vector<Variant> args{Variant::Long(static_cast<std::int16_t>(holder.LocalPort()))};
  try {
    Invoke(control, *FindMember("OpenConnection"), kCall, args);
    ADD_FAILURE() << "opened a port in use";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(e.number(), EADDRINUSE);
    EXPECT_EQ(std::string(e.what()), std::generic_category().message(EADDRINUSE));
  }
}

TEST_F(InvokeErrors, ByReferenceArgumentGetsTheValueLeftInIt) {
  struct Case {
    Variant written;
    Variant left;
    ComEnum stored;
  };
  // 7 and 0 are not valid ports, so the property repairs them to COM1 and writes Long 1 back into
  // the argument. Text 2 converts and stores COM2, which the checks after the loop rely on.
  const Case cases[] = {
      {Variant::Integer(7), Variant::Long(1), COM1},
      {Variant::Integer(0), Variant::Long(1), COM1},
      {Variant::Long(4), Variant::Long(4), COM4},
      {Variant::Text("2"), Variant::Long(2), COM2},
  };
  const std::int32_t commPort = *FindMember("CommPort");
  for (const Case& c : cases) {
    std::vector<Variant> args{c.written};
    Invoke(control, commPort, control::kPropertyPut, args);
    EXPECT_EQ(args[0], c.left) << c.written.AsText();
    EXPECT_EQ(control.CommPort(), c.stored) << c.written.AsText();
  }
  // A failed conversion leaves the caller's variable and the property alone.
  std::vector<Variant> args{Variant::Text("COM3")};
  EXPECT_THROW(Invoke(control, commPort, control::kPropertyPut, args), RuntimeError);
  EXPECT_EQ(args[0], Variant::Text("COM3"));
  EXPECT_EQ(control.CommPort(), COM2);
}

}  // namespace
}  // namespace scalelink::testing
