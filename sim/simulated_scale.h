#pragma once
// A simulated scale on a thread of its own: it connects to the PC as a TCP client from its own
// loopback address and answers the PC's requests as a scale does. Tests drive it from their own
// thread through the ScaleHandle calls.
#include <memory>

#include "sim/scale_device.h"
#include "sim/scale_handle.h"
#include "sim/sim_thread.h"

namespace scalelink::sim {

class SimulatedScale : public ScaleHandle {
 public:
  explicit SimulatedScale(ScaleOptions options = {});
  ~SimulatedScale();
  SimulatedScale(const SimulatedScale&) = delete;
  SimulatedScale& operator=(const SimulatedScale&) = delete;

 private:
  std::unique_ptr<SimThread> thread_;
  std::unique_ptr<ScaleDevice> device_;
};

}  // namespace scalelink::sim
