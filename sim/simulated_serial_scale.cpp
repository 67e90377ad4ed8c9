#include "sim/simulated_serial_scale.h"

namespace scalelink::sim {

SimulatedSerialScale::SimulatedSerialScale(SerialOptions options)
    : thread_(std::make_unique<SimThread>()) {
  // The line and the scale's timers belong to the loop of the thread that creates them.
  device_ = thread_->Call([&] { return std::make_unique<SerialScaleDevice>(options); });
  path_ = device_->DevicePath();
}

SimulatedSerialScale::~SimulatedSerialScale() {
  thread_->Call([this] { device_.reset(); });
  thread_.reset();
}

}  // namespace scalelink::sim
