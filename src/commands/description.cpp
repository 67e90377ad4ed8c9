// The scale's two text lines, shop name and closing message, each 48 scale character codes.
#include <string>
#include <vector>

#include "control/scale_control.h"
#include "encoding/conversions.h"
#include "encoding/windows1256.h"
#include "link/command_table.h"

namespace scalelink {

namespace {

constexpr std::size_t kLine = encoding::kScaleTextLength;

// Appends the codes of one line, centred. The text is trimmed and cut before it is centred, so
// spaces that the cut leaves at its end do not count towards the line.
void EncodeLine(std::string_view text, std::vector<std::uint8_t>& codes) {
  auto& enc = encoding::Encoding();
  encoding::TextToScaleCodes(enc, encoding::Utf8Head(encoding::TrimSpaces(text), kLine), true);
  for (std::size_t i = 0; i < kLine; ++i) codes.push_back(enc.ScaleTextField(i + 1));
}

// The host text of payload bytes first..first+47 of the answer, without the padding spaces.
std::string DecodeLine(const link::Answer& answer, int first) {
  const auto& enc = encoding::Encoding();
  std::string text;
  for (int j = first; j < first + static_cast<int>(kLine); ++j) {
    text += encoding::ScaleCodeToText(enc, answer.Data(j));
  }
  return std::string(encoding::TrimSpaces(text));
}

}  // namespace

bool ZelvorScaleOCX3::WriteDescription(std::string_view ShopName, std::string_view Endmessage,
                                       std::string_view IPStr) {
  auto fill = [&]() -> Filled {
    link::Request request;
    EncodeLine(ShopName, request.Payload);
    EncodeLine(Endmessage, request.Payload);
    return request;
  };
  return RunCommand(IPStr, link::Command::WriteDescription, Guard::Full, fill, nullptr);
}

bool ZelvorScaleOCX3::ReadDescription(std::string_view IPStr) {
  auto decode = [this](const link::Answer& answer) {
    encoding::BuildScaleToPcTable(encoding::Encoding());
    answers_(1) = Variant::Text(DecodeLine(answer, 1));
    answers_(2) = Variant::Text(DecodeLine(answer, 1 + static_cast<int>(kLine)));
    return true;
  };
  return RunCommand(IPStr, link::Command::ReadDescription, Guard::Full, nullptr, decode);
}

}  // namespace scalelink
