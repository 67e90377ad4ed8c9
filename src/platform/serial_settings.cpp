// The line settings text, the same on every platform.
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/serial_device.h"
#include "platform/serial_port.h"

namespace scalelink::platform {
namespace {

// The whole field must be an int: from_chars rejects a leading '+' or space, and the end check
// rejects trailing text such as "9600x". The message quotes the whole settings text.
int ParseNumber(std::string_view field, std::string_view text) {
  int value = 0;
  auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (field.empty() || ec != std::errc() || end != field.data() + field.size()) {
    throw std::invalid_argument("malformed serial settings \"" + std::string(text) + "\"");
  }
  return value;
}

}  // namespace

// Splits at every comma: "9600,n,8" gives 3 fields and "9600,n,8,1," gives 5, the last one empty;
// both are rejected.
SerialSettings SerialSettings::Parse(std::string_view text) {
  std::vector<std::string_view> fields;
  std::string_view rest = text;
  for (;;) {
    const std::size_t comma = rest.find(',');
    fields.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  const std::string quoted = "\"" + std::string(text) + "\"";
  if (fields.size() != 4 || fields[1].size() != 1) {
    throw std::invalid_argument("malformed serial settings " + quoted);
  }
  SerialSettings s;
  s.baud = ParseNumber(fields[0], text);
  // Parity is case-insensitive: "E" becomes 'e'.
  s.parity = static_cast<char>(std::tolower(static_cast<unsigned char>(fields[1][0])));
  s.dataBits = ParseNumber(fields[2], text);
  s.stopBits = ParseNumber(fields[3], text);
  // The baud rate is checked against the platform's speed table, so a rate missing from it is
  // rejected here rather than when the port opens.
  if (!detail::BaudSupported(s.baud) || (s.parity != 'n' && s.parity != 'e' && s.parity != 'o') ||
      s.dataBits < 5 || s.dataBits > 8 || (s.stopBits != 1 && s.stopBits != 2)) {
    throw std::invalid_argument("unsupported serial settings " + quoted);
  }
  return s;
}

}  // namespace scalelink::platform
