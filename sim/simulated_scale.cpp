#include "sim/simulated_scale.h"

#include <utility>

namespace scalelink::sim {

SimulatedScale::SimulatedScale(ScaleOptions options) : thread_(std::make_unique<SimThread>()) {
  std::function<void()> wake = Waker(options.Notify);
  // The scale's socket and timers belong to the loop of the thread that creates them.
  device_ = thread_->Call([&] { return std::make_unique<ScaleDevice>(options, wake); });
  Bind(*thread_, *device_);
}

SimulatedScale::~SimulatedScale() {
  thread_->Call([this] { device_.reset(); });
  thread_.reset();
}

}  // namespace scalelink::sim
