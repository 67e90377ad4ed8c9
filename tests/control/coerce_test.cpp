// Argument conversions as an automation host applies them before a late-bound call.
#include <gtest/gtest.h>

#include <optional>

#include "interface/coerce.h"

namespace scalelink::control {
namespace {

// Each Case pairs a value with a target AutoType and with either the Variant ConvertTo must return
// or the RuntimeError number it must throw. The first test walks the table, and operator<< names a
// failing row by kind, text and target. The table fixes host-style rules: rounding half to even
// before the range check, booleans as -1 and 0, and only plain decimal text for numbers. It also
// fixes Empty as 0, "" and False. The second test pins the message text carried by each error
// number.
struct Case {
  Variant value;
  AutoType to;
  std::optional<Variant> expected;  // nullopt: the conversion fails with `error`
  int error = 0;
};

// Prints the source kind, its text and the target, so each failed expectation names its row.
std::ostream& operator<<(std::ostream& os, const Case& c) {
  return os << KindName(c.value.kind()) << " '" << c.value.AsText() << "' to "
            << AutoTypeName(c.to);
}

TEST(Coerce, ConvertsAsAnAutomationHost) {
  // Worked cases: 2.5 rounds to 2 and 3.5 to 4, the even neighbours. -0.4 rounds to 0 before the
  // Byte range check, so it passes, while 32767.5 rounds to 32768, one past the Integer range,
  // which gives Overflow. True is -1, so it overflows a Byte. Empty text is a type mismatch, but
  // an Empty variant converts to 0. 1e400 is decimal text that is too big, so it is an Overflow
  // rather than a mismatch.
  const Case cases[] = {
      // Between numeric kinds: rounding half to even, then the target's range.
      {Variant::Integer(7), AutoType::Byte, Variant::Byte(7)},
      {Variant::Long(255), AutoType::Byte, Variant::Byte(255)},
      {Variant::Long(256), AutoType::Byte, std::nullopt, kOverflow},
      {Variant::Integer(-1), AutoType::Byte, std::nullopt, kOverflow},
      {Variant::Double(-0.4), AutoType::Byte, Variant::Byte(0)},
      {Variant::Double(2.5), AutoType::Integer, Variant::Integer(2)},
      {Variant::Double(3.5), AutoType::Integer, Variant::Integer(4)},
      {Variant::Double(-2.5), AutoType::Integer, Variant::Integer(-2)},
      {Variant::Double(32767.5), AutoType::Integer, std::nullopt, kOverflow},
      {Variant::Long(-32768), AutoType::Integer, Variant::Integer(-32768)},
      {Variant::Double(1e12), AutoType::Long, std::nullopt, kOverflow},
      {Variant::Double(2147483647), AutoType::Long, Variant::Long(2147483647)},
      {Variant::Double(1e39), AutoType::Single, std::nullopt, kOverflow},
      {Variant::Double(0.1), AutoType::Single, Variant::Single(0.1f)},
      {Variant::Single(2000.5f), AutoType::Double, Variant::Double(2000.5)},
      {Variant::Byte(9), AutoType::Double, Variant::Double(9)},
      // Enumerations travel as 32-bit integers and are not range-checked here.
      {Variant::Integer(3), AutoType::ModEnum, Variant::Long(3)},
      {Variant::Double(7), AutoType::ComEnum, Variant::Long(7)},
      {Variant::Double(3e9), AutoType::TypeEnum, std::nullopt, kOverflow},
      // Booleans are -1 and 0.
      {Variant::Boolean(true), AutoType::Integer, Variant::Integer(-1)},
      {Variant::Boolean(false), AutoType::Byte, Variant::Byte(0)},
      {Variant::Boolean(true), AutoType::Byte, std::nullopt, kOverflow},
      {Variant::Boolean(true), AutoType::Double, Variant::Double(-1)},
      {Variant::Integer(0), AutoType::Boolean, Variant::Boolean(false)},
      {Variant::Double(0.25), AutoType::Boolean, Variant::Boolean(true)},
      {Variant::Long(2), AutoType::Boolean, Variant::Boolean(true)},
      // Text to numbers: decimal text only.
      {Variant::Text("12"), AutoType::Integer, Variant::Integer(12)},
      {Variant::Text(" 2000.5 "), AutoType::Double, Variant::Double(2000.5)},
      {Variant::Text("+3"), AutoType::Long, Variant::Long(3)},
      {Variant::Text("-1e2"), AutoType::Integer, Variant::Integer(-100)},
      {Variant::Text("300"), AutoType::Byte, std::nullopt, kOverflow},
      {Variant::Text("1e400"), AutoType::Double, std::nullopt, kOverflow},
      {Variant::Text("abc"), AutoType::Integer, std::nullopt, kTypeMismatch},
      {Variant::Text(""), AutoType::Byte, std::nullopt, kTypeMismatch},
      {Variant::Text("inf"), AutoType::Double, std::nullopt, kTypeMismatch},
      {Variant::Text("nan"), AutoType::Single, std::nullopt, kTypeMismatch},
      {Variant::Text("0x10"), AutoType::Long, std::nullopt, kTypeMismatch},
      {Variant::Text("1 2"), AutoType::Long, std::nullopt, kTypeMismatch},
      {Variant::Text("++1"), AutoType::Long, std::nullopt, kTypeMismatch},
      {Variant::Text("True"), AutoType::Boolean, Variant::Boolean(true)},
      {Variant::Text("false"), AutoType::Boolean, Variant::Boolean(false)},
      {Variant::Text("1"), AutoType::Boolean, Variant::Boolean(true)},
      {Variant::Text("yes"), AutoType::Boolean, std::nullopt, kTypeMismatch},
      // Numbers to text as a host formats them.
      {Variant::Long(5), AutoType::Text, Variant::Text("5")},
      {Variant::Double(2000.5), AutoType::Text, Variant::Text("2000.5")},
      {Variant::Boolean(true), AutoType::Text, Variant::Text("True")},
      {Variant::Text("\xD8\xB3\xDB\x8C\xD8\xA8"), AutoType::Text,
       Variant::Text("\xD8\xB3\xDB\x8C\xD8\xA8")},
      // Empty is 0, "" and False; a Variant parameter takes the value as it is.
      {Variant(), AutoType::Integer, Variant::Integer(0)},
      {Variant(), AutoType::Text, Variant::Text("")},
      {Variant(), AutoType::Boolean, Variant::Boolean(false)},
      {Variant::Text("x"), AutoType::Variant, Variant::Text("x")},
      {Variant(), AutoType::Variant, Variant()},
  };
  // A row with an expected value must convert to exactly that value, and a row without one must
  // throw RuntimeError with the stated number.
  for (const Case& c : cases) {
    if (c.expected) {
      EXPECT_EQ(ConvertTo(c.value, c.to), *c.expected) << c;
      continue;
    }
    try {
      ConvertTo(c.value, c.to);
      // Reached only if ConvertTo returned instead of throwing.
      ADD_FAILURE() << c << ": converted";
    } catch (const RuntimeError& e) {
      // Any other exception type is not caught here, so it fails the test as well.
      EXPECT_EQ(e.number(), c.error) << c;
    }
  }
}

TEST(Coerce, ErrorsCarryTheTextsHostsShow) {
  EXPECT_STREQ(RuntimeError(kOverflow).what(), "Overflow");
  EXPECT_STREQ(RuntimeError(kTypeMismatch).what(), "Type mismatch");
  EXPECT_STREQ(RuntimeError(kSubscriptOutOfRange).what(), "Subscript out of range");
  EXPECT_STREQ(RuntimeError(kWrongArgumentCount).what(),
               "Wrong number of arguments or invalid property assignment");
  EXPECT_STREQ(RuntimeError(kNoSuchMember).what(),
               "Object doesn't support this property or method");
}

}  // namespace
}  // namespace scalelink::control
