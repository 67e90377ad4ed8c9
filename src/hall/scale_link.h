#pragma once
// Where the hall's exchanges with a scale go: a request as the commands make it, its result as a
// value: the scale's session in the engine (the serial line's is the session of IP "").
#include <string>

#include "engine/engine.h"

namespace scalelink::hall {

class ScaleLink {
 public:
  virtual ~ScaleLink() = default;
  // Queues the request on the scale's session; done gets the result from the loop, never from
  // inside Submit.
  virtual void Submit(const std::string& ip, engine::Request request,
                      engine::Engine::Done done) = 0;
  // Submit, then lets the loop run until the result is in: other scales' exchanges and every
  // event go on meanwhile.
  virtual engine::Result Call(const std::string& ip, engine::Request request);
  // Nothing waits or runs on the scale's session: an exchange sent now holds up nobody.
  virtual bool Idle(const std::string& ip) const = 0;
};

// The engine's sessions. Row 19 (ActivateScale and ReadSaleMemory send the same bytes) goes as
// the engine's own activation, so that its outcome counts for the scale's activation.
class EngineLink final : public ScaleLink {
 public:
  explicit EngineLink(engine::Engine& engine) : engine_(engine) {}
  void Submit(const std::string& ip, engine::Request request, engine::Engine::Done done) override;
  engine::Result Call(const std::string& ip, engine::Request request) override;
  bool Idle(const std::string& ip) const override;

 private:
  engine::Engine& engine_;
};

}  // namespace scalelink::hall
