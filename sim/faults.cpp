/*
 * Respond builds the refusal or carries the request out through Execute, then hands only a
 * non-empty answer to ShapeAnswer, so a trailer sent behind the answer is never altered.
 */
#include "sim/faults.h"

#include <utility>

#include "link/frame.h"

namespace scalelink::sim {

std::string ShapeAnswer(std::string answer, const Faults& faults) {
  if (!faults.Answer.empty()) return faults.Answer;
  // Byte 2 takes AnswerCode's low byte (300 gives 44) and byte 4 is recomputed from bytes 0 to 3,
  // so frames under five bytes are left alone.
  if (faults.AnswerCode >= 0 && answer.size() >= 5) {
    answer[2] = static_cast<char>(faults.AnswerCode & 0xFF);
    const auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(answer[i]); };
    answer[4] = static_cast<char>(link::FrameChecksum(at(0), at(1), at(2), at(3)));
  }
  if (faults.BadCheck && !answer.empty()) answer.back() = static_cast<char>(answer.back() ^ 0x01);
  if (faults.LengthChange < 0 && !answer.empty()) answer.pop_back();
  if (faults.LengthChange > 0) answer.push_back('\0');
  return answer;
}

Reply Respond(ScaleState& state, std::string_view request, const Faults& faults,
              std::uint8_t saleRepeat, ActivationReply style) {
  Reply reply = faults.Refuse ? Reply{Outcome::Refused, RefusalFrame(), {}}
                              : Execute(state, request, saleRepeat, style);
  if (!reply.Answer.empty()) reply.Answer = ShapeAnswer(std::move(reply.Answer), faults);
  return reply;
}

}  // namespace scalelink::sim
