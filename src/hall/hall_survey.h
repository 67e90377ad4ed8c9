#pragma once
// The hall survey: which scales are connected and activated, from what the engine tells of its
// connections and activations, with a line for each connection that comes or goes.
#include <functional>
#include <string>

#include "engine/engine.h"
#include "hall/hall_status.h"

namespace scalelink::hall {

class HallSurvey {
 public:
  // view(ip) is the status row of a scale; onEvent gets "connected IP" and "disconnected IP".
  // Subscribes to the engine's events; it must outlive their delivery (the engine).
  HallSurvey(engine::Engine& engine, std::function<ScaleView&(const std::string&)> view,
             std::function<void(const std::string&)> onEvent);

  // Dropped bytes that may have been a report: the engine asks that scale again, so it counts
  // as not activated until it acknowledges.
  void PieceDropped(const std::string& ip);

 private:
  void Up(const engine::ScaleUp& up);
  void Down(const engine::ScaleDown& down);
  void Activation(const engine::ActivationOutcome& outcome);

  std::function<ScaleView&(const std::string&)> view_;
  std::function<void(const std::string&)> onEvent_;
};

}  // namespace scalelink::hall
