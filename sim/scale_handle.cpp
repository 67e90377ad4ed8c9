/*
 * Each method hands Run a lambda that does one thing to the ScaleDevice, and results come back by
 * value. SetWeight and SetMemory check their arguments before Run, so bad input throws without
 * touching the device.
 */
#include "sim/scale_handle.h"

#include <stdexcept>
#include <string>

namespace scalelink::sim {

bool ScaleHandle::Connected() {
  return Run([](ScaleDevice& d) { return d.Connected(); });
}

void ScaleHandle::Connect() {
  Run([](ScaleDevice& d) { d.Connect(); });
}

void ScaleHandle::Disconnect() {
  Run([](ScaleDevice& d) { d.Disconnect(); });
}

ScaleState ScaleHandle::State() {
  // Returns a copy of the state; changes made to it do not reach the scale, which is what Update
  // is for.
  return Run([](ScaleDevice& d) { return d.State(); });
}

void ScaleHandle::Update(const std::function<void(ScaleState&)>& change) {
  // change works on the device's own state, not a copy.
  Run([&](ScaleDevice& d) { change(d.State()); });
}

void ScaleHandle::SetWeight(std::uint32_t weight) {
  // Weights must fit in 24 bits: 16777215 is accepted, 16777216 throws.
  if (weight > 0xFFFFFF) throw std::out_of_range("weight " + std::to_string(weight) + " > 24 bits");
  Run([&](ScaleDevice& d) { d.State().Weight = weight; });
}

void ScaleHandle::SetMemory(int memoryNo, const ProductMemory& memory) {
  // Valid memory numbers run from 0 to kMemoryCount - 1.
  if (memoryNo < 0 || memoryNo >= kMemoryCount) {
    throw std::out_of_range("no product memory " + std::to_string(memoryNo));
  }
  Run([&](ScaleDevice& d) { d.State().Memories[memoryNo] = memory; });
}

void ScaleHandle::StoreSales(const std::vector<sales::SaleRecord>& sales) {
  // ScaleDevice::StoreSales stores none of the sales if any record cannot hold its sale.
  Run([&](ScaleDevice& d) { d.StoreSales(sales); });
}

std::size_t ScaleHandle::StoredSales() {
  return Run([](ScaleDevice& d) { return d.State().SaleMemory.size(); });
}

void ScaleHandle::PushSales(const std::vector<sales::SaleRecord>& sales, std::uint8_t repeat) {
  Run([&](ScaleDevice& d) { d.PushSales(sales, repeat); });
}

void ScaleHandle::PushBytes(const std::string& bytes) {
  Run([&](ScaleDevice& d) { d.PushBytes(bytes); });
}

void ScaleHandle::SetActivationRepeat(std::uint8_t repeat) {
  Run([&](ScaleDevice& d) { d.SetActivationRepeat(repeat); });
}

void ScaleHandle::SetReportSplit(int gapMs) {
  Run([&](ScaleDevice& d) { d.SetReportSplit(gapMs); });
}

void ScaleHandle::SetFaults(const Faults& faults) {
  Run([&](ScaleDevice& d) { d.SetFaults(faults); });
}

void ScaleHandle::SetCommandFaults(std::uint8_t code, const Faults& faults) {
  Run([&](ScaleDevice& d) { d.SetCommandFaults(code, faults); });
}

void ScaleHandle::ClearFaults() {
  Run([](ScaleDevice& d) { d.ClearFaults(); });
}

std::vector<std::string> ScaleHandle::Requests() {
  return Run([](ScaleDevice& d) { return d.Requests(); });
}

std::size_t ScaleHandle::RequestCount() {
  // Counts on the device without copying the request list.
  return Run([](ScaleDevice& d) { return d.Requests().size(); });
}

void ScaleHandle::ClearRequests() {
  Run([](ScaleDevice& d) { d.ClearRequests(); });
}

ScaleStats ScaleHandle::Stats() {
  return Run([](ScaleDevice& d) { return d.Stats(); });
}

}  // namespace scalelink::sim
