/*
 * Routes a scale's exchanges to its engine session. ScaleLink::Call turns Submit into a waiting
 * call by running the event loop until the callback fills a shared result slot. EngineLink sends a
 * one-byte ActivateScale request through the engine's activation path rather than its ordinary
 * queue, and treats a scale as idle when the engine has no session for it or nothing queued.
 */
#include "hall/scale_link.h"

#include <memory>
#include <optional>
#include <utility>

#include "link/command_table.h"
#include "platform/event_loop.h"

namespace scalelink::hall {

namespace {

// A request counts as an activation only for the ActivateScale row with exactly one payload byte;
// any other size goes through the engine's ordinary Submit.
bool IsActivation(const engine::Request& request) {
  return request.Row == link::ActivateScale && request.Payload.Payload.size() == 1;
}

}  // namespace

engine::Result ScaleLink::Call(const std::string& ip, engine::Request request) {
  // The callback and the wait predicate share this slot, which stays empty until the result
  // arrives.
  auto out = std::make_shared<std::optional<engine::Result>>();
  Submit(ip, std::move(request), [out](const engine::Result& r) { *out = r; });
  // Every request gets its result: the answer wait bounds this.
  platform::EventLoop::Current().RunUntil([out] { return out->has_value(); },
                                          platform::kNoDeadline);
  // If RunUntil returns without a result, Call answers Cancelled rather than throwing.
  return out->value_or(engine::Result{engine::Status::Cancelled, {}, 0});
}

void EngineLink::Submit(const std::string& ip, engine::Request request, engine::Engine::Done done) {
  if (IsActivation(request)) {
    // The single payload byte sets the activation's flag: true only when it equals
    // kAcknowledgeCode.
    engine_.Activate(ip, request.Payload.Payload.front() == link::kAcknowledgeCode,
                     std::move(done));
    return;
  }
  engine_.Submit(ip, std::move(request), std::move(done));
}

engine::Result EngineLink::Call(const std::string& ip, engine::Request request) {
  // Activation calls go through the base class's Submit-and-wait, so they also reach
  // engine_.Activate.
  if (IsActivation(request)) return ScaleLink::Call(ip, std::move(request));
  return engine_.Call(ip, std::move(request));
}

bool EngineLink::Idle(const std::string& ip) const {
  // A scale the engine holds no session for counts as idle.
  const std::optional<engine::ScaleState> scale = engine_.Scale(ip);
  return !scale || scale->Queued == 0;
}

}  // namespace scalelink::hall
