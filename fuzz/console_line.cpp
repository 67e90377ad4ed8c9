// The console's line parser on any line, and the result lines the shell would write for it: the
// parser never throws, and every line written is one JSON object on one line, whatever bytes the
// input held.
#include <string>
#include <type_traits>
#include <variant>

#include "console_protocol.h"
#include "input.h"

namespace scalelink::fuzz {
namespace {

using console::Json;

void CheckOutputLine(const std::string& line) {
  FUZZ_CHECK(line.find('\n') == std::string::npos);
  FUZZ_CHECK(IsUtf8(line));
  const Json parsed = Json::parse(line, nullptr, false);
  FUZZ_CHECK(!parsed.is_discarded() && parsed.is_object());
}

void CheckLine(const console::Line& parsed) {
  std::visit(
      [](const auto& line) {
        using T = std::decay_t<decltype(line)>;
        if constexpr (std::is_same_v<T, console::CallLine>) {
          Json args = Json::array();
          for (const Variant& arg : line.args) args.push_back(console::ValueJson(arg));
          CheckOutputLine(console::CallResult(line.target.text, args, std::nullopt, 0));
          CheckOutputLine(console::ErrorResult("call", Json(line.target.text), "error", 0));
        } else if constexpr (std::is_same_v<T, console::SetLine>) {
          CheckOutputLine(console::SetResult(line.target.text, line.literal,
                                             console::ValueJson(line.value), 0));
        } else if constexpr (std::is_same_v<T, console::BadLine>) {
          CheckOutputLine(console::ErrorResult(line.key, line.subject, line.message, std::nullopt));
        } else if constexpr (std::is_same_v<T, console::WaitLine>) {
          FUZZ_CHECK(line.scales >= 0 && line.ms >= 0);
        } else if constexpr (std::is_same_v<T, console::PumpLine>) {
          FUZZ_CHECK(line.ms >= 0);
          CheckOutputLine(console::PumpResult(line.ms));
        } else if constexpr (std::is_same_v<T, console::HelpLine>) {
          CheckOutputLine(console::ErrorResult("help", Json(line.member), "unknown", std::nullopt));
        }
      },
      parsed);
}

}  // namespace
}  // namespace scalelink::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace scalelink;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  fuzz::CheckLine(console::ParseLine(line));

  // Raw frame text travels one character per byte and comes back unchanged.
  const std::string text = console::BytesToText(line);
  FUZZ_CHECK(fuzz::IsUtf8(text));
  const std::optional<std::string> bytes = console::TextToBytes(text);
  FUZZ_CHECK(bytes && *bytes == line);
  return 0;
}
