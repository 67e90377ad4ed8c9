#pragma once
// The scale on a serial line: the engine's serial line is its session (IP ""). Its reports come
// as the engine's events, as on the LAN, and are stored and acknowledged by the collector; the
// engine's periodic activation stops asking once the line has acknowledged, so this polls: every
// interval, while nothing waits on the line, it asks the scale for its next report. It is also
// the line's link for the member calls: whatever IP a call names, it goes to the one scale.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "hall/scale_link.h"
#include "interface/enums.h"
#include "platform/timer.h"

namespace scalelink::hall {

class SerialCollector final : public ScaleLink {
 public:
  struct Hooks {
    // False while the database refuses sales: the scale is not asked to move on.
    std::function<bool()> MayPoll;
    // The scale did not answer an activation: it may have been off and changed meanwhile.
    std::function<void()> LineLost;
    std::function<void(const std::string&)> Error;  // an error to show and count
  };
  // Opens the line on the engine (its exceptions) and polls every pollMs from now on.
  SerialCollector(engine::Engine& engine, Hooks hooks, ComEnum port, bool fast,
                  std::int64_t pollMs);
  ~SerialCollector() override;
  SerialCollector(const SerialCollector&) = delete;
  SerialCollector& operator=(const SerialCollector&) = delete;

  // "COM1 at 9600 baud"
  std::string Describe() const;
  // Asks the scale for its next report. While something runs on the line the poll is due
  // instead: it goes as soon as an exchange through this link ends, and the link is not idle
  // meanwhile, so that a price sync's run of exchanges cannot keep the sales waiting.
  void Poll();
  // No further polls.
  void Quiesce();

  // ScaleLink: the one scale on the line, whatever IP it is asked by.
  void Submit(const std::string& ip, engine::Request request, engine::Engine::Done done) override;
  bool Idle(const std::string& ip) const override;

 private:
  engine::Engine& engine_;
  EngineLink link_;
  Hooks hooks_;
  ComEnum port_;
  bool fast_;
  std::unique_ptr<platform::PeriodicTimer> poll_;
  bool stopped_ = false;
  bool due_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace scalelink::hall
