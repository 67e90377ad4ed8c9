#pragma once
// A thread-safe handle to a simulated scale that lives on a SimThread: every call runs on that
// thread and waits for it, and values come back as copies.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sales/sale_decoder.h"
#include "sim/faults.h"
#include "sim/scale_device.h"
#include "sim/scale_state.h"
#include "sim/sim_thread.h"

namespace scalelink::sim {

class ScaleHandle {
 public:
  ScaleHandle(SimThread& thread, ScaleDevice& device)
      : thread_(&thread), device_(&device), ip_(device.Options().LocalAddress) {}

  // Runs fn(device) on the scale's thread and returns its result by value.
  template <class F>
  auto Run(F&& fn) {
    return thread_->Call([&] { return fn(*device_); });
  }

  // The IP text the PC sees for this scale.
  const std::string& IP() const { return ip_; }

  bool Connected();
  void Connect();  // reconnects; a connection still open is closed first
  void Disconnect();

  ScaleState State();  // a copy
  void Update(const std::function<void(ScaleState&)>& change);
  void SetWeight(std::uint32_t weight);
  void SetMemory(int memoryNo, const ProductMemory& memory);

  void StoreSales(const std::vector<sales::SaleRecord>& sales);
  std::size_t StoredSales();
  void PushSales(const std::vector<sales::SaleRecord>& sales, std::uint8_t repeat = 0);
  void PushBytes(const std::string& bytes);
  void SetActivationRepeat(std::uint8_t repeat);
  void SetReportSplit(int gapMs);  // see ScaleDevice::SetReportSplit

  void SetFaults(const Faults& faults);
  void SetCommandFaults(std::uint8_t code, const Faults& faults);
  void ClearFaults();

  std::vector<std::string> Requests();
  std::size_t RequestCount();
  void ClearRequests();
  ScaleStats Stats();

 protected:
  ScaleHandle() = default;
  void Bind(SimThread& thread, ScaleDevice& device) { *this = ScaleHandle(thread, device); }

 private:
  SimThread* thread_ = nullptr;
  ScaleDevice* device_ = nullptr;
  std::string ip_;
};

}  // namespace scalelink::sim
