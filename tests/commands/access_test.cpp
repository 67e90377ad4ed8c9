// Manager lock and access flags.
#include <gtest/gtest.h>

#include "commands/command_fixture.h"

namespace scalelink::testing {
namespace {

// WriteAccessCode's inputs plus a label for failure messages. clock and division are Variants, so
// they can be given in any automation type.
struct AccessArgs {
  const char* what;
  std::uint8_t id, baud, renameMemory, renameShop;
  Variant clock, division;
};

using AccessTest = CommandTest;

TEST_F(AccessTest, TheLockIsSwitchedAndReadBack) {
  struct Step {
    std::function<bool()> call;
    std::uint8_t code;
    bool lockedAfter;
  };
  // On, off, then on again. After each switch, the lock is read back with frame code 33 and the
  // answer must follow it, so a repeated on after an off is checked too.
  const Step steps[] = {
      {[&] { return control->ManagerLockOn(kIp); }, 13, true},
      {[&] { return control->ManagerLockOff(kIp); }, 14, false},
      {[&] { return control->ManagerLockOn(kIp); }, 13, true},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(ExpectSent(s.call), ScaleFrame(s.code, {}));
    EXPECT_EQ(ExpectSent([&] { return control->ReadManagerLock(kIp); }), ScaleFrame(33, {}));
    EXPECT_EQ(control->Answer(1), Variant::Boolean(s.lockedAfter));
  }
}

TEST_F(AccessTest, OnlyTheCodeOfTheLockCountsAsOn) {
  // Only 0xAA reads as locked. The complementary 0x55, zero, the near miss 0xAB and 0xFF all read
  // as unlocked.
  for (std::uint8_t state : {0xAA, 0x55, 0x00, 0xAB, 0xFF}) {
    model.lock = state;
    EXPECT_TRUE(control->ReadManagerLock(kIp));
    EXPECT_EQ(control->Answer(1), Variant::Boolean(state == 0xAA)) << int{state};
  }
}

TEST_F(AccessTest, LockCommandsLeaveTheSendBufferAlone) {
  Variant one = Variant::Integer(1);
  ASSERT_TRUE(control->WriteAccessCode(1, 1, 1, 1, one, one, kIp));
  // The buffer is captured after an access-code write, so the lock commands must leave that
  // earlier payload untouched.
  const auto before = link::Link().SendBuffer;
  ASSERT_TRUE(control->ManagerLockOn(kIp));
  ASSERT_TRUE(control->ManagerLockOff(kIp));
  EXPECT_TRUE(link::Link().SendBuffer == before);
}

using WriteAccessCodeAccepted = TableTest<std::pair<AccessArgs, std::uint8_t>>;

// Each flag maps to one bit: id gives 1, shop 8, clock 16 and division 32. Baud and memory account
// for the remaining 6, so all six flags give 63. For example, shop with division gives 8 + 32 =
// 40.
TEST_P(WriteAccessCodeAccepted, SendsOneBitPerFlag) {
  const auto& [a, byte] = GetParam();
  Variant division = a.division;
  const std::string sent = ExpectSent([&] {
    return control->WriteAccessCode(a.id, a.baud, a.renameMemory, a.renameShop, a.clock, division,
                                    kIp);
  });
  EXPECT_EQ(sent, ScaleFrame(27, {byte})) << a.what;
  EXPECT_EQ(model.access, byte);
  // division is passed as a non-const reference, so the call could write it; it must come back
  // equal.
  EXPECT_EQ(division, a.division) << "passed by reference, never written";
}

const Variant kOne = Variant::Integer(1);
const Variant kZero = Variant::Integer(0);

// Numeric text, such as " 1 " or "1.0", and any numeric Variant type compare as 1. False and an
// empty Variant compare as 0.
INSTANTIATE_TEST_SUITE_P(
    Table, WriteAccessCodeAccepted,
    ::testing::Values(
        std::pair{AccessArgs{"all", 1, 1, 1, 1, kOne, kOne}, std::uint8_t{63}},
        std::pair{AccessArgs{"shop and division", 0, 0, 0, 1, kZero, kOne}, std::uint8_t{40}},
        std::pair{AccessArgs{"none", 0, 0, 0, 0, kZero, kZero}, std::uint8_t{0}},
        std::pair{AccessArgs{"id", 1, 0, 0, 0, kZero, kZero}, std::uint8_t{1}},
        std::pair{AccessArgs{"clock", 0, 0, 0, 0, kOne, kZero}, std::uint8_t{16}},
        // Variant flags compare as an automation host compares them with 0 and 1.
        std::pair{
            AccessArgs{"numeric text", 0, 0, 0, 0, Variant::Text(" 1 "), Variant::Text("1.0")},
            std::uint8_t{48}},
        std::pair{AccessArgs{"double and byte", 0, 0, 0, 0, Variant::Double(1), Variant::Byte(1)},
                  std::uint8_t{48}},
        std::pair{AccessArgs{"false and empty", 0, 0, 0, 0, Variant::Boolean(false), Variant()},
                  std::uint8_t{0}},
        std::pair{AccessArgs{"single and long", 0, 0, 0, 0, Variant::Single(1), Variant::Long(0)},
                  std::uint8_t{16}}));

using WriteAccessCodeRefusal = TableTest<AccessArgs>;

// Checks that each out-of-range flag is refused, using the ExpectRefused helper.
TEST_P(WriteAccessCodeRefusal, IsRefusedWithNothingSent) {
  const AccessArgs& a = GetParam();
  Variant division = a.division;
  ExpectRefused([&] {
    return control->WriteAccessCode(a.id, a.baud, a.renameMemory, a.renameShop, a.clock, division,
                                    kIp);
  });
}

// Byte flags above 1 are refused, and so is id 255. Variant flags must compare equal to exactly 0
// or 1. Boolean true (-1 in automation), 0.5 and -1 fail that test, as does non-numeric text,
// including empty text and "1x".
INSTANTIATE_TEST_SUITE_P(
    Table, WriteAccessCodeRefusal,
    ::testing::Values(AccessArgs{"baud 2", 0, 2, 0, 0, kZero, kZero},
                      AccessArgs{"id 255", 255, 0, 0, 0, kZero, kZero},
                      AccessArgs{"memory 2", 0, 0, 2, 0, kZero, kZero},
                      AccessArgs{"shop 7", 0, 0, 0, 7, kZero, kZero},
                      AccessArgs{"clock 2", 0, 0, 0, 0, Variant::Integer(2), kZero},
                      AccessArgs{"clock -1", 0, 0, 0, 0, Variant::Integer(-1), kZero},
                      AccessArgs{"clock true", 0, 0, 0, 0, Variant::Boolean(true), kZero},
                      AccessArgs{"clock 0.5", 0, 0, 0, 0, Variant::Double(0.5), kZero},
                      AccessArgs{"clock text", 0, 0, 0, 0, Variant::Text("yes"), kZero},
                      AccessArgs{"clock empty text", 0, 0, 0, 0, Variant::Text(""), kZero},
                      AccessArgs{"division 2", 0, 0, 0, 0, kZero, Variant::Long(2)},
                      AccessArgs{"division text", 0, 0, 0, 0, kZero, Variant::Text("1x")}));

}  // namespace
}  // namespace scalelink::testing
