#include "hall/hall_survey.h"

#include <ctime>
#include <utility>

#include "hall/sale_values.h"

namespace scalelink::hall {

std::string LocalClock() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

HallSurvey::HallSurvey(engine::Engine& engine, std::function<ScaleView&(const std::string&)> view,
                       std::function<void(const std::string&)> onEvent)
    : view_(std::move(view)), onEvent_(std::move(onEvent)) {
  engine.OnScaleUp([this](const engine::ScaleUp& up) { Up(up); });
  engine.OnScaleDown([this](const engine::ScaleDown& down) { Down(down); });
  engine.OnActivation([this](const engine::ActivationOutcome& outcome) { Activation(outcome); });
}

void HallSurvey::Up(const engine::ScaleUp& up) {
  ScaleView& view = view_(up.IP);
  view.Connected = true;
  view.Activated = false;  // a new connection starts not activated
  view.Row = up.Connection;
  view.Since = LocalClock();
  view.SinceUtc = UtcNow();
  view.LastSeenUtc = view.SinceUtc;
  view.DownSinceUtc.clear();
  onEvent_("connected " + up.IP);
}

void HallSurvey::Down(const engine::ScaleDown& down) {
  ScaleView& view = view_(down.IP);
  // A connection taken over by a newer one from the same IP is no longer the scale's.
  if (down.Connection != view.Row || !view.Connected) return;
  view.Connected = false;
  view.Activated = false;
  view.DownSinceUtc = UtcNow();
  onEvent_("disconnected " + down.IP);
}

void HallSurvey::Activation(const engine::ActivationOutcome& outcome) {
  ScaleView& view = view_(outcome.IP);
  // Nothing reaches a scale whose connection has gone: it counts as not activated.
  const bool activated = view.Connected && outcome.Outcome == engine::Status::Answered;
  if (activated && !view.Activated) view.LastSeenUtc = UtcNow();  // it acknowledged
  view.Activated = activated;
}

void HallSurvey::PieceDropped(const std::string& ip) {
  view_(ip).Activated = false;
}

}  // namespace scalelink::hall
