/*
 * Builds one ScaleOptions per scale on the calling thread with consecutive loopback addresses,
 * then creates every ScaleDevice on the SimThread, which also destroys them and runs
 * ConnectedCount and ForEach through Call; each device gets a ScaleHandle for use from other
 * threads.
 */
#include "sim/scale_farm.h"

#include <charconv>
#include <stdexcept>

namespace scalelink::sim {

namespace {

std::uint32_t ParseIPv4(const std::string& text) {
  std::uint32_t address = 0;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int part = 0; part < 4; ++part) {
    unsigned value = 256;
    const auto [next, error] = std::from_chars(p, end, value);
    if (error != std::errc() || next == p || value > 255) break;
    address = (address << 8) | value;
    p = next;
    if (part == 3) {
      if (p == end) return address;
      break;
    }
    if (p == end || *p != '.') break;
    ++p;
  }
  throw std::invalid_argument("not an IPv4 address: \"" + text + "\"");
}

std::string IPv4Text(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
         std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

}  // namespace

std::string ScaleFarm::AddressAt(const std::string& first, std::size_t i) {
  std::uint32_t a = ParseIPv4(first);
  const auto usable = [](std::uint32_t x) { return (x & 255) != 0 && (x & 255) != 255; };
  const auto loopback = [](std::uint32_t x) { return (x >> 24) == 127; };
  if (!loopback(a) || !usable(a)) {
    throw std::invalid_argument("scales bind to loopback host addresses, not " + first);
  }
  for (std::size_t k = 0; k < i; ++k) {
    do {
      ++a;
    } while (loopback(a) && !usable(a));
    if (!loopback(a)) {
      throw std::invalid_argument("too many scales for the loopback addresses from " + first);
    }
  }
  return IPv4Text(a);
}

ScaleFarm::ScaleFarm(FarmOptions options) : thread_(std::make_unique<SimThread>()) {
  std::vector<ScaleOptions> scales;
  // Addresses are worked out before the thread is used, so a bad address or range throws before
  // any device exists.
  for (std::size_t i = 0; i < options.Count; ++i) {
    scales.push_back(ScaleOptions{AddressAt(options.FirstAddress, i), options.Host, options.Port,
                                  options.ConnectAtStart, options.ReconnectMs, options.Notify});
  }
  std::function<void()> wake = Waker(options.Notify);
  thread_->Call([&] {
    try {
      for (const ScaleOptions& scale : scales) {
        devices_.push_back(std::make_unique<ScaleDevice>(scale, wake));
      }
    } catch (...) {
      devices_.clear();  // on this thread, where their sockets live
      throw;
    }
  });
  for (auto& device : devices_) handles_.emplace_back(*thread_, *device);
}

ScaleFarm::~ScaleFarm() {
  // Devices are destroyed on the farm thread before the thread itself goes.
  thread_->Call([this] { devices_.clear(); });
  thread_.reset();
}

std::size_t ScaleFarm::ConnectedCount() {
  return thread_->Call([this] {
    std::size_t n = 0;
    for (const auto& device : devices_) n += device->Connected() ? 1 : 0;
    return n;
  });
}

void ScaleFarm::ForEach(const std::function<void(std::size_t, ScaleDevice&)>& fn) {
  thread_->Call([&] {
    for (std::size_t i = 0; i < devices_.size(); ++i) fn(i, *devices_[i]);
  });
}

}  // namespace scalelink::sim
