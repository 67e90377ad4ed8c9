#pragma once
// A simulated scale on a serial line, on a thread of its own: the PC opens DevicePath() as its
// port. Tests reach the scale from their own thread through Run(), which runs a call on the
// scale's thread and waits for it.
#include <memory>
#include <string>

#include "sim/serial_device.h"
#include "sim/sim_thread.h"

namespace scalelink::sim {

class SimulatedSerialScale {
 public:
  explicit SimulatedSerialScale(SerialOptions options = {});
  ~SimulatedSerialScale();
  SimulatedSerialScale(const SimulatedSerialScale&) = delete;
  SimulatedSerialScale& operator=(const SimulatedSerialScale&) = delete;

  const std::string& DevicePath() const { return path_; }

  // Runs fn(device) on the scale's thread and returns its result by value.
  template <class F>
  auto Run(F&& fn) {
    return thread_->Call([&] { return fn(*device_); });
  }

 private:
  std::unique_ptr<SimThread> thread_;
  std::unique_ptr<SerialScaleDevice> device_;
  std::string path_;
};

}  // namespace scalelink::sim
