#pragma once
// One simulated scale on a serial line: the far end of a pseudo-terminal pair. It cuts the PC's
// characters into request frames, carries each out on its state after a processing time and
// answers with the same bytes a scale sends on the LAN, shaped by the fault knobs. It belongs to
// the thread that created it (the line and its timers run on that thread's loop); the PC opens
// DevicePath() as its port.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_loop.h"
#include "platform/serial_port.h"
#include "sales/sale_decoder.h"
#include "sim/faults.h"
#include "sim/scale_protocol.h"
#include "sim/scale_state.h"

namespace scalelink::sim {

struct SerialOptions {
  int ProcessingMs = 0;  // the answer leaves this long after the request's last character
  ActivationReply Activation = ActivationReply::AckThenReport;
  std::uint8_t ActivationRepeat = 0;  // repeat byte of the sale report behind an acknowledgement
  // A line that hears itself while the PC talks: every character of a request but the last
  // comes back to the PC at once, while it is still writing.
  bool EchoWhileWriting = false;
  // With EchoWhileWriting, the last character comes back too, as a real line brings it: after
  // the PC has written it and turned to listen, ahead of the answer.
  bool EchoLastCharacter = false;
};

class SerialScaleDevice {
 public:
  explicit SerialScaleDevice(SerialOptions options = {});
  ~SerialScaleDevice();
  SerialScaleDevice(const SerialScaleDevice&) = delete;
  SerialScaleDevice& operator=(const SerialScaleDevice&) = delete;

  // The device the PC opens (point SCALELINK_COMn at it).
  const std::string& DevicePath() const { return line_.SlavePath(); }
  // The speed the PC set the line to.
  int LineBaud() const { return line_.LineBaud(); }

  SerialOptions& Options() { return options_; }
  ScaleState& State() { return state_; }

  // Appends sales to the sale memory; std::out_of_range for a sale its record cannot hold.
  void StoreSales(std::span<const sales::SaleRecord> sales);
  // Sends a sale report (code 20) with these sales (up to ten) on the scale's own initiative.
  void PushSales(std::span<const sales::SaleRecord> sales, std::uint8_t repeat = 0);
  // Sends bytes as they are.
  void PushBytes(std::string_view bytes);

  // Faults for every command, and per command code (these win). Close means nothing on a line
  // without connections: the scale stays silent instead.
  void SetFaults(const Faults& faults) { faults_ = faults; }
  void SetCommandFaults(std::uint8_t code, const Faults& faults) { commandFaults_[code] = faults; }
  void ClearFaults();

  // The request frames received, oldest first, and the characters the PC wrote: all of them, or
  // at least the last kKeptRequests frames and kKeptHeardBytes characters on a long run.
  const std::vector<std::string>& Requests() const { return requests_; }
  const std::string& Heard() const { return heard_; }
  void ClearRequests();

 private:
  void OnData(std::string_view chunk);
  void Handle(const std::string& frame);
  void Send(std::string bytes, int delayMs, int splitGapMs);
  void After(int ms, std::function<void()> call);

  SerialOptions options_;
  platform::EventLoop& loop_;
  platform::PseudoTerminalPair line_;
  ScaleState state_;
  RequestReader reader_;
  Faults faults_;
  std::map<std::uint8_t, Faults> commandFaults_;
  std::vector<std::string> requests_;
  std::string heard_;
  std::set<platform::EventLoop::SourceId> timers_;
};

}  // namespace scalelink::sim
