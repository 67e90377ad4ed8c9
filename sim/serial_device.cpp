/*
 * Runs one simulated serial scale on the event loop that is current at construction. Bytes from
 * the PC arrive in OnData, are logged, cut into frames by the RequestReader and echoed if the
 * options ask for it. Each frame then goes to Handle, which picks the fault settings for its
 * command code and gets the reply from Respond. Send and After deliver answers later or in two
 * parts through one-shot timers kept in timers_, which the destructor removes.
 */
#include "sim/serial_device.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <utility>

namespace scalelink::sim {

SerialScaleDevice::SerialScaleDevice(SerialOptions options)
    : options_(options), loop_(platform::EventLoop::Current()) {
  line_.OnData([this](std::string_view chunk) { OnData(chunk); });
}

SerialScaleDevice::~SerialScaleDevice() {
  // Pending timer callbacks capture this, so they are removed before the device is destroyed.
  for (platform::EventLoop::SourceId id : timers_) loop_.Remove(id);
}

void SerialScaleDevice::StoreSales(std::span<const sales::SaleRecord> sales) {
  // Every sale is encoded first, so one that does not fit throws before any is appended: the
  // memory takes all of them or none.
  for (const sales::SaleRecord& sale : sales) sales::EncodeSaleRecord(sale);  // refuses misfits
  state_.SaleMemory.insert(state_.SaleMemory.end(), sales.begin(), sales.end());
}

void SerialScaleDevice::PushSales(std::span<const sales::SaleRecord> sales, std::uint8_t repeat) {
  PushBytes(SaleReport(sales, repeat));
}

void SerialScaleDevice::PushBytes(std::string_view bytes) {
  line_.Write(bytes);
}

void SerialScaleDevice::ClearFaults() {
  faults_ = Faults{};
  commandFaults_.clear();
}

void SerialScaleDevice::ClearRequests() {
  requests_.clear();
  heard_.clear();
}

void SerialScaleDevice::OnData(std::string_view chunk) {
  // The log is trimmed before the append, so it stays below twice kKeptHeardBytes plus one chunk.
  KeepRecent(heard_, kKeptHeardBytes);
  heard_.append(chunk);
  line_.TakeReceived();  // kept in heard_ instead
  reader_.Feed(chunk);
  std::vector<std::string> requests;
  while (std::optional<std::string> frame = reader_.Next()) requests.push_back(std::move(*frame));
  // What the PC wrote comes back to it, ahead of any answer: while it is still writing its
  // request, and the request's end too on a line that echoes everything.
  if (options_.EchoWhileWriting && (requests.empty() || options_.EchoLastCharacter)) {
    line_.Write(chunk);
  }
  for (const std::string& frame : requests) {
    // Each frame is handled on its own, so a frame that throws is reported and the rest of the
    // chunk is still answered.
    try {
      Handle(frame);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "simulated serial scale: %s\n", e.what());
    }
  }
}

void SerialScaleDevice::Handle(const std::string& frame) {
  KeepRecent(requests_, kKeptRequests);
  requests_.push_back(frame);
  const auto code = static_cast<std::uint8_t>(frame[2]);
  const auto it = commandFaults_.find(code);
  // Per-command faults replace the general faults entirely rather than combining with them.
  const Faults& faults = it != commandFaults_.end() ? it->second : faults_;
  // The request was logged before this point, so silent commands still show in Requests().
  if (faults.Silent || faults.Close) return;
  const Reply reply =
      Respond(state_, frame, faults, options_.ActivationRepeat, options_.Activation);
  // When there is no answer, the trailer is not sent either.
  if (reply.Answer.empty()) return;
  Send(reply.Answer + reply.Trailer, options_.ProcessingMs + faults.DelayMs, faults.SplitGapMs);
}

void SerialScaleDevice::Send(std::string bytes, int delayMs, int splitGapMs) {
  auto send = [this, bytes = std::move(bytes), splitGapMs] {
    // An odd size puts the extra byte in the second part: 9 bytes go out as 4, then 5 after
    // splitGapMs.
    if (splitGapMs < 0 || bytes.size() < 2) return line_.Write(bytes);
    const std::size_t half = bytes.size() / 2;
    line_.Write(bytes.substr(0, half));
    After(splitGapMs, [this, rest = bytes.substr(half)] { line_.Write(rest); });
  };
  if (delayMs > 0) {
    After(delayMs, std::move(send));
  } else {
    send();
  }
}

void SerialScaleDevice::After(int ms, std::function<void()> call) {
  // The id is shared so the callback can read its own id, which exists only after AddTimer
  // returns.
  auto id = std::make_shared<platform::EventLoop::SourceId>(0);
  *id = loop_.AddTimer(std::max(ms, 1), true, [this, id, call = std::move(call)] {
    // The timer is removed and forgotten before the call runs, so the call may schedule new
    // timers.
    loop_.Remove(*id);
    timers_.erase(*id);
    call();
  });
  timers_.insert(*id);
}

}  // namespace scalelink::sim
