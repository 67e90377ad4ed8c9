#pragma once
// Many simulated scales on one thread and one event loop, each from its own loopback address
// (127.0.0.2, 127.0.0.3, ...), for benchmarks and tests with many scales.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/scale_device.h"
#include "sim/scale_handle.h"
#include "sim/sim_thread.h"

namespace scalelink::sim {

struct FarmOptions {
  std::size_t Count = 1;
  std::string FirstAddress = "127.0.0.2";
  std::string Host = "127.0.0.1";
  std::uint16_t Port = 0;
  bool ConnectAtStart = true;
  int ReconnectMs = 0;
  platform::EventLoop* Notify = &platform::EventLoop::Current();  // as ScaleOptions::Notify
};

class ScaleFarm {
 public:
  explicit ScaleFarm(FarmOptions options);
  ~ScaleFarm();
  ScaleFarm(const ScaleFarm&) = delete;
  ScaleFarm& operator=(const ScaleFarm&) = delete;

  std::size_t Size() const { return handles_.size(); }
  // Scale i (from 0); std::out_of_range beyond the last.
  ScaleHandle& operator[](std::size_t i) { return handles_.at(i); }

  std::size_t ConnectedCount();
  // Runs fn(i, scale i) for every scale on the farm's thread, in one round trip.
  void ForEach(const std::function<void(std::size_t, ScaleDevice&)>& fn);

  // The i-th loopback address from `first` on (i = 0 is `first`), skipping host parts 0 and 255.
  // std::invalid_argument for an address outside 127.0.0.0/8 or a range that leaves it.
  static std::string AddressAt(const std::string& first, std::size_t i);

 private:
  std::unique_ptr<SimThread> thread_;
  std::vector<std::unique_ptr<ScaleDevice>> devices_;
  std::vector<ScaleHandle> handles_;
};

}  // namespace scalelink::sim
