#pragma once
// Run-time errors of late-bound calls and the argument conversions an automation host applies
// before it hands a value to a member.
#include <stdexcept>
#include <string>

#include "interface/type_library.h"
#include "values/variant.h"

namespace scalelink::control {

// The error numbers a late-binding host sees, with the texts those hosts show for them.
enum RuntimeErrorNumber : int {
  kInvalidCall = 5,          // "Invalid procedure call or argument"
  kOverflow = 6,             // "Overflow"
  kSubscriptOutOfRange = 9,  // "Subscript out of range"
  kTypeMismatch = 13,        // "Type mismatch"
  kNoSuchMember = 438,       // "Object doesn't support this property or method"
  kNotImplemented = 445,     // "Object doesn't support this action"
  kArgumentNotOptional = 449,
  kWrongArgumentCount = 450,
};

// A failed late-bound call. number() is the automation error number (or the system's error code
// for a socket failure), what() the text a host shows.
class RuntimeError : public std::runtime_error {
 public:
  explicit RuntimeError(RuntimeErrorNumber number);  // the standard text for that number
  RuntimeError(int number, const std::string& message)
      : std::runtime_error(message), number_(number) {}
  int number() const { return number_; }

 private:
  int number_;
};

// Converts value to a published type: numbers between integer and floating kinds rounded half to
// even with a range check ("Overflow"), Booleans as -1/0, numeric text to numbers and anything else
// to a number as "Type mismatch", numbers to text as a host formats them. Enumerations travel as
// 32-bit integers; Variant keeps the value as it is. Throws RuntimeError.
Variant ConvertTo(const Variant& value, AutoType type);

}  // namespace scalelink::control
