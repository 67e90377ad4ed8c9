#include "engine/echo_guard.h"

#include <utility>

namespace scalelink::engine {

namespace {

// What a reading made of an arrival, to compare two readings by: the awaited answer first, then
// the frames handled.
std::pair<bool, std::size_t> Made(const Reception& r) {
  return {r.Outcome.has_value(), r.Reports.size() + (r.Outcome ? 1 : 0)};
}

}  // namespace

void EchoGuard::Listen(std::string_view request, std::string_view heard) {
  Forget();
  if (request.size() < 2) return;
  if (heard.ends_with(request.substr(0, request.size() - 1))) owed_ = request.back();
}

Reception EchoGuard::Arrive(SessionReceiver& receiver, std::string_view bytes, std::int64_t nowMs) {
  std::string_view taken = bytes;
  if (owed_ && !bytes.empty()) {
    const char echo = *std::exchange(owed_, std::nullopt);
    if (bytes.front() == echo) {
      withEcho_ = receiver;
      taken.remove_prefix(1);
    }
  }
  if (!withEcho_) return receiver.Arrive(taken, nowMs);

  Reception mine = receiver.Arrive(taken, nowMs);
  Reception other = withEcho_->Arrive(bytes, nowMs);
  if (Made(other) > Made(mine)) {
    receiver = std::move(*withEcho_);
    withEcho_.reset();
    return other;
  }
  // A frame made without the held character: it was the echo.
  if (Made(mine).second > 0) withEcho_.reset();
  return mine;
}

Reception EchoGuard::Expire(SessionReceiver& receiver, std::int64_t nowMs) {
  // The other reading's drops are not told: while it is not taken they are not news.
  if (withEcho_) withEcho_->Expire(nowMs);
  return receiver.Expire(nowMs);
}

void EchoGuard::Forget() {
  owed_.reset();
  withEcho_.reset();
}

}  // namespace scalelink::engine
