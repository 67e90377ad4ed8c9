#pragma once
// The scale's side of the protocol: cutting the byte stream from the PC into request frames,
// carrying a request out on the scale's state, and the frames it answers with.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sales/sale_decoder.h"
#include "sim/scale_state.h"

namespace scalelink::sim {

// Cuts the bytes from the PC into request frames by the length byte of each header. A header
// whose check byte is wrong cannot be trusted for its length: the reader drops one byte and looks
// for the next header.
class RequestReader {
 public:
  void Feed(std::string_view bytes) { buffer_.append(bytes); }
  // The next complete request frame, or nothing until more bytes arrive.
  std::optional<std::string> Next();
  std::size_t Discarded() const { return discarded_; }
  std::size_t Pending() const { return buffer_.size(); }
  void Reset() { buffer_.clear(); }

 private:
  std::string buffer_;
  std::size_t discarded_ = 0;
};

// What a simulated scale keeps of what it heard, for tests and tools to inspect: a scale that
// runs for days keeps the most recent part (at least `keep` items) instead of all of it.
template <typename Log>
void KeepRecent(Log& log, std::size_t keep) {
  if (log.size() >= 2 * keep)
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(keep));
}
inline constexpr std::size_t kKeptRequests = 10000;
inline constexpr std::size_t kKeptHeardBytes = 1 << 20;

enum class Outcome {
  Answered,  // carried out and answered as the command table says
  Refused,   // not carried out (a memory number the scale does not have): refusal frame
  Unknown,   // a command code the scale does not know: no answer
  BadFrame,  // a check byte of the request is wrong: ignored, no answer
};

struct Reply {
  Outcome Result = Outcome::Unknown;
  std::string Answer;   // the answer frame (empty: none)
  std::string Trailer;  // sent behind the answer in the same write: an activation's sale report
};

// How an activation hands over stored sales.
enum class ActivationReply {
  AckThenReport,  // a plain acknowledgement, then a sale report behind it
  SalesInAck,     // one acknowledgement frame carrying the sale records, its length byte 10 each
};

// Carries out one request frame on the state and builds its answer: the table's answer code and
// length, correct check bytes. An activation hands over up to ten stored sales, as `style` says
// (a sale report gets the repeat byte `saleRepeat`), and removes them from the sale memory.
Reply Execute(ScaleState& state, std::string_view request, std::uint8_t saleRepeat = 0,
              ActivationReply style = ActivationReply::AckThenReport);

// The refusal: code 85, no payload.
std::string RefusalFrame();
// A sale report (code 20) with up to ten sales; std::invalid_argument for more.
std::string SaleReport(std::span<const sales::SaleRecord> sales, std::uint8_t repeat);
// Moves up to ten sales from the front of the sale memory into a report; empty when none stored.
std::string TakeSaleReport(ScaleState& state, std::uint8_t repeat);

}  // namespace scalelink::sim
