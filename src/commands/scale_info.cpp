// Scale identity: model, version and the serial number, which travels as seven-segment digits.
#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_values.h"
#include "control/scale_control.h"
#include "encoding/conversions.h"

namespace scalelink {

namespace {

// Reads and writes the scale's identity: model and version share one byte as its two nibbles, and
// a ten-character serial travels as one seven-segment code per character. Each Fill function
// builds a request payload or a refusal, and each Decode function spreads an answer's data bytes
// over the answer slots. The control's members hand both to RunCommand. Reading puts serial
// characters 1-6 in slot 3 and 8-10 in slot 99.
constexpr std::uint8_t kMaxNibble = 15;
constexpr std::size_t kSerialLength = 10;
// Data bytes of serial characters 1-6 (head) and 8-10 (tail); character 7, the dash, is not
// read back.
constexpr std::array<int, 6> kHeadBytes = {2, 3, 4, 5, 6, 7};
constexpr std::array<int, 3> kTailBytes = {9, 10, 11};

// Concatenates the decoded character of each listed data byte, in the order of the list.
std::string DigitsAt(const link::Answer& answer, std::span<const int> dataBytes) {
  std::string text;
  for (int j : dataBytes) text += encoding::SegmentsToDigit(answer.Data(j));
  return text;
}

}  // namespace

bool commands::DecodeReadScaleInfo(const link::Answer& answer, AnswerSlots& answers) {
  const std::uint8_t identity = answer.Data(1);
  // The high nibble is the model and the low nibble the version, as FillWriteScaleInfo packs them:
  // a byte of 0x32 gives 3 in slot 1 and 2 in slot 2.
  answers(1) = Variant::Double(identity >> 4);
  answers(2) = Variant::Integer(static_cast<std::int16_t>(identity & 0x0F));
  const std::string head = DigitsAt(answer, kHeadBytes);
  const std::string tail = DigitsAt(answer, kTailBytes);
  // An unknown code decodes as three characters, so a longer text means a corrupt serial.
  if (head.size() > kHeadBytes.size() || tail.size() > kTailBytes.size()) {
    answers(3) = Variant::Text("------");
    return false;
  }
  answers(3) = Variant::Text(std::string(encoding::TrimSpaces(head)));
  answers(99) = Variant::Text(std::string(encoding::TrimSpaces(tail)));
  return true;
}

commands::Filled commands::FillWriteScaleInfo(std::uint8_t ModelID, std::uint8_t VerionID,
                                              std::string_view SerialNumber) {
  // Both values must fit a nibble because they share payload byte 0 as ModelID * 16 + VerionID;
  // for example, 3 and 2 give 50.
  if (ModelID > kMaxNibble || VerionID > kMaxNibble) return Refusal::BufferKept;
  const std::string serial = encoding::NormalizeSerial(SerialNumber);
  // Only a normalized serial of exactly ten characters is accepted, and each character becomes the
  // segment code in payload bytes 1-10.
  if (serial.size() != kSerialLength) return Refusal::BufferCleared;
  std::vector<std::uint8_t> payload(kSerialLength + 2);  // the last byte stays 0
  payload[0] = static_cast<std::uint8_t>(ModelID * 16 + VerionID);
  for (std::size_t i = 0; i < kSerialLength; ++i) {
    payload[i + 1] = encoding::DigitToSegments(std::string_view(serial).substr(i, 1));
  }
  return link::Request{std::move(payload)};
}

bool commands::DecodeReadVersion(const link::Answer& answer, AnswerSlots& answers) {
  const auto data = [&](int j) { return answer.Data(j); };
  double number = 0;
  // Bytes 1-4 combine most significant first, so 0, 0, 1, 2 gives 258; a double holds all 32 bits
  // without a sign wrap.
  for (int j = 1; j <= 4; ++j) number = number * 256 + data(j);
  answers(1) = Variant::Double(number);
  // Bytes 5 and 6 are read as two decimal digits, so 1 and 4 give 14.
  answers(2) = Variant::Integer(static_cast<std::int16_t>(10 * data(5) + data(6)));
  return true;
}

bool ZelvorScaleOCX3::ReadScaleInfo(std::string_view IPStr) {
  return RunCommand(IPStr, commands::kReadScaleInfo, nullptr, [this](const link::Answer& answer) {
    return commands::DecodeReadScaleInfo(answer, answers_);
  });
}

bool ZelvorScaleOCX3::WriteScaleInfo(std::uint8_t ModelID, std::uint8_t VerionID,
                                     std::string_view SerialNumber, std::string_view IPStr) {
  auto fill = [&] { return commands::FillWriteScaleInfo(ModelID, VerionID, SerialNumber); };
  return RunCommand(IPStr, commands::kWriteScaleInfo, fill, nullptr);
}

bool ZelvorScaleOCX3::ReadVersion(std::string_view IPStr) {
  return RunCommand(IPStr, commands::kReadVersion, nullptr, [this](const link::Answer& answer) {
    return commands::DecodeReadVersion(answer, answers_);
  });
}

// Answers false at once without any exchange, as SetScaleID below does.
bool ZelvorScaleOCX3::ReadCalibInfo(std::uint8_t /*DeviceID*/) {
  return false;
}

bool ZelvorScaleOCX3::SetScaleID(std::uint8_t /*DeviceID*/, std::uint8_t /*NewID*/) {
  return false;
}

}  // namespace scalelink
