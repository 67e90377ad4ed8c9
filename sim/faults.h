#pragma once
// Ways a scale can misbehave, for tests of the PC side. Faults shape the answer to a request;
// pushed sale reports and raw bytes go out unshaped.
#include <cstdint>
#include <string>
#include <string_view>

#include "sim/scale_protocol.h"
#include "sim/scale_state.h"

namespace scalelink::sim {

struct Faults {
  bool Silent = false;      // the request is recorded, nothing else happens
  bool Refuse = false;      // the request is not carried out; the answer is the refusal (code 85)
  bool Close = false;       // closes the connection instead of answering, after DelayMs
  int DelayMs = 0;          // the answer leaves this much later
  int LengthChange = 0;     // -1: the answer frame one byte short; +1: one zero byte too many
  bool BadCheck = false;    // the answer frame's last check byte is wrong
  int AnswerCode = -1;      // 0..255: this code in the answer instead (check bytes kept right)
  std::string Answer = {};  // not empty: exactly these bytes instead of the answer
  int SplitGapMs = -1;      // >= 0: the answer goes out in two writes this many ms apart
  bool operator==(const Faults&) const = default;
};

// The answer frame as the faults reshape it: replacement, code, check byte and length, in this
// order. A trailer sent behind the answer (an activation's sale report) is not touched.
std::string ShapeAnswer(std::string answer, const Faults& faults);

// What the scale makes of one request under these faults, whatever carries it: the refusal when
// told to refuse, else the request carried out on the state; an answer shaped, its trailer not.
// Silence, closing and delays are the transport's to act on.
Reply Respond(ScaleState& state, std::string_view request, const Faults& faults,
              std::uint8_t saleRepeat = 0, ActivationReply style = ActivationReply::AckThenReport);

}  // namespace scalelink::sim
