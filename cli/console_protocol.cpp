#include "console_protocol.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace scalelink::console {

namespace {

constexpr std::string_view kBlanks = " \t";
// Waits and pumps are bounded so that a deadline never overflows the clock.
constexpr std::int64_t kMaxMs = std::numeric_limits<std::int32_t>::max();

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  while (!(s = Trim(s)).empty()) {
    const auto end = std::min(s.find_first_of(kBlanks), s.size());
    words.push_back(s.substr(0, end));
    s.remove_prefix(end);
  }
  return words;
}

std::optional<std::int64_t> Count(std::string_view word) {
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
  if (ec != std::errc() || ptr != word.data() + word.size() || v < 0 || v > kMaxMs) {
    return std::nullopt;
  }
  return v;
}

Line ParseDot(std::string_view line) {
  const auto words = Words(line);
  const std::string_view command = words[0];
  if (command == ".quit") {
    if (words.size() == 1) return QuitLine{};
    return BadLine{"line", Json(std::string(line)), ".quit takes no arguments"};
  }
  if (command == ".pump") {
    std::optional<std::int64_t> ms;
    if (words.size() == 2) ms = Count(words[1]);
    if (ms) return PumpLine{*ms};
    return BadLine{"pump", words.size() > 1 ? Json(std::string(words[1])) : Json(nullptr),
                   "usage: .pump MS (milliseconds, 0 to 2147483647)"};
  }
  if (command == ".wait") {
    std::optional<std::int64_t> scales, ms = kDefaultWaitMs;
    if (words.size() >= 3 && words.size() <= 4 && words[1] == "scales") {
      scales = Count(words[2]);
      if (words.size() == 4) ms = Count(words[3]);
    }
    if (scales && ms) return WaitLine{*scales, *ms};
    return BadLine{"wait", words.size() > 1 ? Json(std::string(words[1])) : Json(nullptr),
                   "usage: .wait scales N [MS] (MS defaults to 5000)"};
  }
  return BadLine{"line", Json(std::string(line)),
                 "unknown command " + std::string(command) + " (.wait, .pump, .quit)"};
}

Variant LiteralValue(const Json& literal) {
  if (literal.is_boolean()) return Variant::Boolean(literal.get<bool>());
  if (literal.is_string()) return Variant::Text(literal.get<std::string>());
  if (literal.is_number_float()) return Variant::Double(literal.get<double>());
  // Whole numbers take the narrowest kind that holds them, as a host's literals do.
  if (literal.is_number_unsigned() && literal.get<std::uint64_t>() > INT64_MAX) {
    return Variant::Double(literal.get<double>());
  }
  const std::int64_t v = literal.get<std::int64_t>();
  if (v >= INT16_MIN && v <= INT16_MAX) return Variant::Integer(static_cast<std::int16_t>(v));
  if (v >= INT32_MIN && v <= INT32_MAX) return Variant::Long(static_cast<std::int32_t>(v));
  return Variant::Double(static_cast<double>(v));
}

// Splits the arguments into JSON literals; an error message for anything else.
std::variant<std::vector<Json>, std::string> Literals(std::string_view s) {
  std::vector<Json> literals;
  std::size_t i = 0;
  while (true) {
    while (i < s.size() && kBlanks.find(s[i]) != std::string_view::npos) ++i;
    if (i == s.size()) return literals;
    std::size_t end = i;
    if (s[i] == '"') {
      ++end;
      while (end < s.size() && s[end] != '"') end += s[end] == '\\' ? 2 : 1;
      if (end >= s.size()) return "text without its closing quote";
      ++end;
      if (end < s.size() && kBlanks.find(s[end]) == std::string_view::npos) {
        return "blank expected after the closing quote";
      }
    } else {
      end = std::min(s.find_first_of(kBlanks, i), s.size());
    }
    const std::string_view token = s.substr(i, end - i);
    Json literal = Json::parse(token.begin(), token.end(), nullptr, false);
    if (literal.is_discarded() ||
        !(literal.is_number() || literal.is_boolean() || literal.is_string())) {
      return "not a number, text in double quotes, true or false: " + std::string(token);
    }
    literals.push_back(std::move(literal));
    i = end;
  }
}

bool IsNameStart(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9');
}

// The number of bytes of the UTF-8 sequence at s[i], or 0 when it is not well formed.
std::size_t Utf8Length(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  cp = n == 1 ? c : c & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool IsUtf8(std::string_view s) {
  char32_t cp = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = Utf8Length(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

Json NumberJson(double d) {
  if (!std::isfinite(d)) return nullptr;
  if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) {
    return static_cast<std::int64_t>(d);
  }
  return d;
}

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
  if (end == 0 || (line.front() == '@' && !target.dispid) || !separated) {
    return BadLine{"line", Json(std::string(line)),
                   "a line starts with a member name, @DISPID, .wait, .pump or .quit"};
  }
  target.text = std::string(line.substr(0, end));

  std::string_view rest = Trim(line.substr(end));
  const bool isSet = !rest.empty() && rest.front() == '=';
  if (isSet) rest.remove_prefix(1);
  auto parsed = Literals(rest);
  const char* key = isSet ? "set" : "call";
  if (auto* error = std::get_if<std::string>(&parsed)) {
    return BadLine{key, Json(target.text), *error};
  }
  auto& literals = std::get<std::vector<Json>>(parsed);
  if (isSet) {
    if (literals.size() != 1) {
      return BadLine{key, Json(target.text), "one value expected after ="};
    }
    return SetLine{std::move(target), LiteralValue(literals[0]), literals[0]};
  }
  CallLine call{std::move(target), {}};
  for (const Json& literal : literals) call.args.push_back(LiteralValue(literal));
  return call;
}

std::optional<std::string> TextToBytes(std::string_view utf8) {
  std::string bytes;
  char32_t cp = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t n = Utf8Length(utf8, i, cp);
    if (n == 0 || cp > 0xFF) return std::nullopt;
    bytes.push_back(static_cast<char>(cp));
    i += n;
  }
  return bytes;
}

std::string BytesToText(std::string_view bytes) {
  std::string text;
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      text.push_back(ch);
    } else {
      text.push_back(static_cast<char>(0xC0 | (b >> 6)));
      text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return text;
}

Json ValueJson(const Variant& value) {
  switch (value.kind()) {
    case VariantKind::Empty:
      return nullptr;
    case VariantKind::Boolean:
      return value.boolean();
    case VariantKind::Text:
      return IsUtf8(value.text()) ? value.text() : BytesToText(value.text());
    case VariantKind::Single: {
      // The float's own shortest decimal form, not its widened binary value.
      char buf[32];
      auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf - 1, value.single());
      *ptr = '\0';
      return NumberJson(ec == std::errc() ? std::strtod(buf, nullptr) : value.single());
    }
    default:
      return NumberJson(value.AsDouble());
  }
}

Json ResultJson(const Variant& result, control::AutoType type) {
  if (type == control::AutoType::None) return nullptr;
  if (type != control::AutoType::Variant) return ValueJson(result);
  Json object;
  object["type"] = std::string(KindName(result.kind()));
  object["value"] = ValueJson(result);
  return object;
}

std::string CallResult(std::string_view member, const Json& result,
                       const std::optional<Json>& byref, int errNumber) {
  Json line;
  line["call"] = std::string(member);
  line["result"] = result;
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
