// The scale's two text lines, shop name and closing message, each 48 scale character codes.
#include <string>
#include <vector>

#include "commands/command_values.h"
#include "control/scale_control.h"
#include "encoding/conversions.h"
#include "encoding/windows1256.h"

namespace scalelink {

namespace {

constexpr std::size_t kLine = encoding::kScaleTextLength;

// Appends the codes of one line, centred. The text is trimmed and cut before it is centred, so
// spaces that the cut leaves at its end do not count towards the line.
void EncodeLine(encoding::EncodingState& enc, std::string_view text,
                std::vector<std::uint8_t>& codes) {
  encoding::TextToScaleCodes(enc, encoding::Utf8Head(encoding::TrimSpaces(text), kLine), true);
  for (std::size_t i = 0; i < kLine; ++i) codes.push_back(enc.ScaleTextField(i + 1));
}

// The host text of payload bytes first..first+47 of the answer, without the padding spaces.
std::string DecodeLine(const encoding::EncodingState& enc, const link::Answer& answer, int first) {
  std::string text;
  for (int j = first; j < first + static_cast<int>(kLine); ++j) {
    text += encoding::ScaleCodeToText(enc, answer.Data(j));
  }
  return std::string(encoding::TrimSpaces(text));
}

}  // namespace

commands::Filled commands::FillWriteDescription(encoding::EncodingState& tables,
                                                std::string_view ShopName,
                                                std::string_view Endmessage) {
  link::Request request;
  EncodeLine(tables, ShopName, request.Payload);
  EncodeLine(tables, Endmessage, request.Payload);
  return request;
}

bool commands::DecodeReadDescription(const link::Answer& answer, AnswerSlots& answers,
                                     encoding::EncodingState& tables) {
  encoding::BuildScaleToPcTable(tables);
  answers(1) = Variant::Text(DecodeLine(tables, answer, 1));
  answers(2) = Variant::Text(DecodeLine(tables, answer, 1 + static_cast<int>(kLine)));
  return true;
}

bool ZelvorScaleOCX3::WriteDescription(std::string_view ShopName, std::string_view Endmessage,
                                       std::string_view IPStr) {
  auto fill = [&] {
    return commands::FillWriteDescription(encoding::Encoding(), ShopName, Endmessage);
  };
  return RunCommand(IPStr, commands::kWriteDescription, fill, nullptr);
}

bool ZelvorScaleOCX3::ReadDescription(std::string_view IPStr) {
  return RunCommand(IPStr, commands::kReadDescription, nullptr, [this](const link::Answer& answer) {
    return commands::DecodeReadDescription(answer, answers_, encoding::Encoding());
  });
}

}  // namespace scalelink
