#pragma once
// The line protocol of `scalelink shell`: what one input line asks for, and the JSON lines the
// shell answers with. Everything here is a pure function of its arguments (no control, no I/O),
// so the parser can be fed any bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "hall/call_values.h"
#include "interface/type_library.h"
#include "values/variant.h"

namespace scalelink::console {

using Json = nlohmann::ordered_json;  // keys stay in the order the protocol writes them

// A member as the line names it: by published name, or "@DISPID".
struct Target {
  std::string text;                    // as typed: "readweight" or "@1610809389"
  std::optional<std::int32_t> dispid;  // set for the "@DISPID" form
};

struct NoLine {};  // blank, or a comment
struct CallLine {  // Member arg1 arg2 ...
  Target target;
  std::vector<Variant> args;
};
struct SetLine {  // Member = value
  Target target;
  Variant value;
  Json literal;  // the value as written, echoed in the result
};
struct WaitLine {  // .wait scales N [MS]
  std::int64_t scales;
  std::int64_t ms;
};
struct PumpLine {  // .pump MS
  std::int64_t ms;
};
struct QuitLine {};
struct HelpLine {      // .help [Member]
  std::string member;  // empty: every member
};
struct BadLine {    // a line the shell cannot run; answered by an error line
  std::string key;  // "call", "set", "wait", "pump", "help" or "line": what the error line names
  Json subject;     // the member, command or line it names
  std::string message;
};

using Line =
    std::variant<NoLine, CallLine, SetLine, WaitLine, PumpLine, QuitLine, HelpLine, BadLine>;

inline constexpr std::int64_t kDefaultWaitMs = 5000;

// Parses one input line (without its line end; a trailing CR is ignored). Never throws.
Line ParseLine(std::string_view line);

// The value conversions are the ones the hall service's call endpoint uses too.
using hall::BytesToText;
using hall::LiteralValue;
using hall::ResultJson;
using hall::TextArgumentsToBytes;
using hall::TextToBytes;
using hall::ValueJson;

// The lines the shell writes (one JSON object each, without the line end).
std::string CallResult(std::string_view member, const Json& result,
                       const std::optional<Json>& byref, int errNumber);
std::string SetResult(std::string_view member, const Json& value, const std::optional<Json>& byref,
                      int errNumber);
std::string ErrorResult(std::string_view key, const Json& subject, std::string_view message,
                        std::optional<int> errNumber);
std::string WaitResult(bool ok, int maxScaleNo);
std::string PumpResult(std::int64_t ms);
std::string QuitResult();
// An event with its parameters named as the event interface names them.
std::string EventLine(const control::FuncDesc& event, const std::vector<Variant>& args);

}  // namespace scalelink::console
