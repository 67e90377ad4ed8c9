/*
 * Turns one typed shell line into a Line value and builds the compact JSON answer lines. ParseLine
 * trims the line and routes it: comments and blank lines become NoLine, dot commands go to
 * ParseDot, and anything else must start with a member name or @DISPID. Its arguments are then
 * split by Literals into JSON literals, and each one is converted with LiteralValue. Parsing
 * reports every problem as a BadLine instead of throwing. The result functions give each answer
 * its keys in a fixed order and print it through Dump.
 */
#include "console_protocol.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace scalelink::console {

namespace {

// Only space and tab separate words; other whitespace stays part of a word.
constexpr std::string_view kBlanks = " \t";
// Waits and pumps are bounded so that a deadline never overflows the clock.
constexpr std::int64_t kMaxMs = std::numeric_limits<std::int32_t>::max();

// A line of nothing but blanks gives an empty view; otherwise the view runs from the first
// non-blank to the last one.
std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// For example, "  .wait  scales 2 " gives ".wait", "scales" and "2". When no blank follows the
// last word, npos is capped at the size, so that word runs to the end.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  while (!(s = Trim(s)).empty()) {
    const auto end = std::min(s.find_first_of(kBlanks), s.size());
    words.push_back(s.substr(0, end));
    s.remove_prefix(end);
  }
  return words;
}

// The whole word must be decimal digits within 0..kMaxMs. "5000" gives 5000, while "5000ms", "-1"
// and "3000000000" give nothing.
std::optional<std::int64_t> Count(std::string_view word) {
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (ec != std::errc() || ptr != word.data() + word.size() || v < 0 || v > kMaxMs) {
    return std::nullopt;
  }
  return v;
}

// words[0] always exists, because ParseLine calls this only with a trimmed, non-empty line that
// starts with '.'. Commands must match exactly, so ".quitx" is unknown.
Line ParseDot(std::string_view line) {
  const auto words = Words(line);
  const std::string_view command = words[0];
  if (command == ".quit") {
    if (words.size() == 1) return QuitLine{};
    return BadLine{"line", Json(std::string(line)), ".quit takes no arguments"};
  }
  if (command == ".pump") {
    std::optional<std::int64_t> ms;
    // .pump takes exactly one count; any other number of words leaves ms empty.
    if (words.size() == 2) ms = Count(words[1]);
    if (ms) return PumpLine{*ms};
    return BadLine{"pump", words.size() > 1 ? Json(std::string(words[1])) : Json(nullptr),
                   "usage: .pump MS (milliseconds, 0 to 2147483647)"};
  }
  if (command == ".wait") {
    // ".wait scales 3" gives WaitLine{3, 5000}. A fourth word that is not a valid count makes the
    // line bad, rather than falling back to the default.
    std::optional<std::int64_t> scales, ms = kDefaultWaitMs;
    if (words.size() >= 3 && words.size() <= 4 && words[1] == "scales") {
      scales = Count(words[2]);
      if (words.size() == 4) ms = Count(words[3]);
    }
    if (scales && ms) return WaitLine{*scales, *ms};
    return BadLine{"wait", words.size() > 1 ? Json(std::string(words[1])) : Json(nullptr),
                   "usage: .wait scales N [MS] (MS defaults to 5000)"};
  }
  if (command == ".help") {
    // An empty member asks for help on every member; three or more words are refused.
    if (words.size() <= 2) return HelpLine{words.size() == 2 ? std::string(words[1]) : ""};
    return BadLine{"help", Json(std::string(words[1])), "usage: .help [Member]"};
  }
  return BadLine{"line", Json(std::string(line)),
                 "unknown command " + std::string(command) + " (.help, .wait, .pump, .quit)"};
}

// Splits the arguments into JSON literals; an error message for anything else.
std::variant<std::vector<Json>, std::string> Literals(std::string_view s) {
  std::vector<Json> literals;
  std::size_t i = 0;
  while (true) {
    while (i < s.size() && kBlanks.find(s[i]) != std::string_view::npos) ++i;
    if (i == s.size()) return literals;
    std::size_t end = i;
    // A backslash skips the character after it, so \" does not end the text. A backslash as the
    // last byte moves end past the size, which the check below catches.
    if (s[i] == '"') {
      ++end;
      while (end < s.size() && s[end] != '"') end += s[end] == '\\' ? 2 : 1;
      if (end >= s.size()) return "text without its closing quote";
      ++end;
      // A quoted token must be followed by a blank or the end of the line, so "a"b is refused
      // rather than split.
      if (end < s.size() && kBlanks.find(s[end]) == std::string_view::npos) {
        return "blank expected after the closing quote";
      }
    } else {
      end = std::min(s.find_first_of(kBlanks, i), s.size());
    }
    const std::string_view token = s.substr(i, end - i);
    // With exceptions turned off, bad JSON comes back as a discarded value. The type check then
    // also refuses null, arrays and objects. For example, 12 "a b" true gives three literals.
    Json literal = Json::parse(token.begin(), token.end(), nullptr, false);
    if (literal.is_discarded() ||
        !(literal.is_number() || literal.is_boolean() || literal.is_string())) {
      return "not a number, text in double quotes, true or false: " + std::string(token);
    }
    literals.push_back(std::move(literal));
    i = end;
  }
}

// The names are plain ASCII identifiers: a letter or underscore first, then letters, digits or
// underscores.
bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9');
}

// The output is compact and keeps UTF-8 as it is. Invalid UTF-8 in a value is replaced by U+FFFD
// instead of making the dump throw.
std::string Dump(const Json& j) {
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

Line ParseLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  line = Trim(line);
  if (line.empty() || line.front() == '#') return NoLine{};
  if (line.front() == '.') return ParseDot(line);

  Target target;
  std::size_t end = 0;
  // The digits after '@', with an optional minus sign, must fully convert into an int32. A bare
  // "@" or an overflowing "@99999999999" leaves dispid unset, and the check below then refuses the
  // line.
  if (line.front() == '@') {
    end = 1;
    if (end < line.size() && line[end] == '-') ++end;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    std::int32_t id = 0;
    auto [ptr, ec] = std::from_chars(line.data() + 1, line.data() + end, id);
    if (ec == std::errc() && ptr == line.data() + end) target.dispid = id;
  } else if (IsNameStart(line.front())) {
    while (end < line.size() && IsNameChar(line[end])) ++end;
  }
  const bool separated =
      end == line.size() || kBlanks.find(line[end]) != std::string_view::npos || line[end] == '=';
  // The line is refused in three cases: it starts with neither a name nor '@', as in "3x"; its
  // DISPID is bad; or the name runs straight into another character, as in "Foo(1)".
  if (end == 0 || (line.front() == '@' && !target.dispid) || !separated) {
    return BadLine{"line", Json(std::string(line)),
                   "a line starts with a member name, @DISPID, .help, .wait, .pump or .quit"};
  }
  target.text = std::string(line.substr(0, end));

  std::string_view rest = Trim(line.substr(end));
  // "Weight = 5" and "Weight=5" are both sets, while "Weight 5" is a call with one argument.
  const bool isSet = !rest.empty() && rest.front() == '=';
  if (isSet) rest.remove_prefix(1);
  auto parsed = Literals(rest);
  const char* key = isSet ? "set" : "call";
  if (auto* error = std::get_if<std::string>(&parsed)) {
    return BadLine{key, Json(target.text), *error};
  }
  auto& literals = std::get<std::vector<Json>>(parsed);
  if (isSet) {
    // A set needs exactly one value, so "X =" and "X = 1 2" are both refused.
    if (literals.size() != 1) {
      return BadLine{key, Json(target.text), "one value expected after ="};
    }
    return SetLine{std::move(target), LiteralValue(literals[0]), literals[0]};
  }
  CallLine call{std::move(target), {}};
  for (const Json& literal : literals) call.args.push_back(LiteralValue(literal));
  return call;
}

std::string CallResult(std::string_view member, const Json& result,
                       const std::optional<Json>& byref, int errNumber) {
  Json line;
  line["call"] = std::string(member);
  line["result"] = result;
  // byref appears only when the call had by-reference results; ErrNumber is always last.
  if (byref) line["byref"] = *byref;
  line["ErrNumber"] = errNumber;
  return Dump(line);
}

std::string SetResult(std::string_view member, const Json& value, const std::optional<Json>& byref,
                      int errNumber) {
  Json line;
  line["set"] = std::string(member);
  line["value"] = value;
  if (byref) line["byref"] = *byref;
  line["ErrNumber"] = errNumber;
  return Dump(line);
}

std::string ErrorResult(std::string_view key, const Json& subject, std::string_view message,
                        std::optional<int> errNumber) {
  Json line;
  line[std::string(key)] = subject;
  line["error"] = std::string(message);
  // The ErrNumber key is left out entirely when there is no number.
  if (errNumber) line["ErrNumber"] = *errNumber;
  return Dump(line);
}

std::string WaitResult(bool ok, int maxScaleNo) {
  Json line;
  line["wait"] = "scales";
  line["ok"] = ok;
  line["MaxScaleNO"] = maxScaleNo;
  return Dump(line);
}

std::string PumpResult(std::int64_t ms) {
  return Dump(Json{{"pump", ms}});
}

std::string QuitResult() {
  return Dump(Json{{"quit", true}});
}

std::string EventLine(const control::FuncDesc& event, const std::vector<Variant>& args) {
  Json line;
  line["event"] = std::string(event.name);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string name =
        i < event.params.size() ? std::string(event.params[i].name) : "arg" + std::to_string(i + 1);
    line[name] = ValueJson(args[i]);
  }
  return Dump(line);
}

}  // namespace scalelink::console
