#pragma once
// One simulated scale on the wire: a TCP client of the PC that reads requests, carries them out
// on its state and answers, shaped by the fault knobs. It belongs to the thread that created it
// (its socket and timers run on that thread's event loop); other threads go through ScaleHandle.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/event_loop.h"
#include "platform/tcp_socket.h"
#include "sales/sale_decoder.h"
#include "sim/faults.h"
#include "sim/scale_protocol.h"
#include "sim/scale_state.h"

namespace scalelink::sim {

struct ScaleOptions {
  std::string LocalAddress = "127.0.0.2";  // the IP text the PC will see
  std::string Host = "127.0.0.1";          // where the PC listens
  std::uint16_t Port = 0;
  bool ConnectAtStart = true;
  int ReconnectMs = 0;  // > 0: after a lost or failed connection, try again this much later
  // Woken (a posted no-op) whenever the scale receives, sends or connects, so a thread waiting in
  // its own loop for the scale re-checks its condition. The creating thread's loop by default;
  // it must outlive the scale. nullptr: nobody is woken.
  platform::EventLoop* Notify = &platform::EventLoop::Current();
};

struct ScaleStats {
  std::size_t Requests = 0;         // complete request frames received
  std::size_t Answers = 0;          // requests answered (the answer may still be on its way)
  std::size_t Writes = 0;           // TCP writes made
  std::size_t Refusals = 0;         // answered with the refusal
  std::size_t BadFrames = 0;        // requests with a wrong check byte, ignored
  std::size_t UnknownCommands = 0;  // codes the scale does not know, ignored
  std::size_t DiscardedBytes = 0;   // bytes skipped while looking for a request header
  std::size_t SendFailures = 0;     // writes the connection did not take
  std::size_t Connections = 0;      // connections made
};

class ScaleDevice {
 public:
  // notify: called on this thread after every change worth a look (see ScaleOptions::Notify).
  explicit ScaleDevice(ScaleOptions options, std::function<void()> notify = {});
  ~ScaleDevice();
  ScaleDevice(const ScaleDevice&) = delete;
  ScaleDevice& operator=(const ScaleDevice&) = delete;

  const ScaleOptions& Options() const { return options_; }

  // Connects, closing a connection that is still open first. Answers still on their way to the
  // old connection are dropped.
  void Connect();
  void Disconnect();
  bool Connected() const;
  platform::SocketState SocketState() const { return socket_.State(); }

  ScaleState& State() { return state_; }

  // Appends sales to the sale memory; std::out_of_range for a sale its record cannot hold.
  void StoreSales(std::span<const sales::SaleRecord> sales);
  // Sends a sale report (code 20) with these sales (up to ten) on the scale's own initiative.
  void PushSales(std::span<const sales::SaleRecord> sales, std::uint8_t repeat = 0);
  // Sends bytes as they are, in one write.
  void PushBytes(const std::string& bytes);
  // The repeat byte of the sale report an activation sends behind its acknowledgement.
  void SetActivationRepeat(std::uint8_t repeat) { activationRepeat_ = repeat; }
  // >= 0: every sale report, pushed or behind an activation's acknowledgement, goes out in two
  // writes this many ms apart, cut in the middle of the report (what a slow network makes of
  // it). < 0 (the default): in one write. A split answer fault of the command wins.
  void SetReportSplit(int gapMs) { reportSplitGapMs_ = gapMs; }

  // Faults for every command, and per command code (these win over the general ones).
  void SetFaults(const Faults& faults) { faults_ = faults; }
  void SetCommandFaults(std::uint8_t code, const Faults& faults) { commandFaults_[code] = faults; }
  void ClearFaults();
  const Faults& FaultsFor(std::uint8_t code) const;

  // The request frames received, byte for byte, oldest first: all of them, or at least the
  // last kKeptRequests on a scale that has run long.
  const std::vector<std::string>& Requests() const { return requests_; }
  void ClearRequests() { requests_.clear(); }
  const ScaleStats& Stats() const { return stats_; }

 private:
  void OnData();
  void OnConnected();
  void OnLost();
  void Handle(const std::string& frame);
  // Cut at `cut` (0: in the middle) when splitGapMs >= 0.
  void Send(std::string bytes, int delayMs, int splitGapMs, std::size_t cut = 0);
  // Everything the scale writes goes out in the order it was queued: a scale writes one frame to
  // its end before the next, so an answer never lands inside a report still being written.
  static constexpr int kNoPause = -1;
  void Queue(std::string bytes, int pauseAfterMs, std::uint64_t connection);
  void Flush();
  void Write(const std::string& bytes, std::uint64_t generation);
  void After(int ms, std::function<void()> call);
  void Changed();

  ScaleOptions options_;
  std::function<void()> notify_;
  platform::EventLoop& loop_;
  platform::TcpSocket socket_;
  ScaleState state_;
  RequestReader reader_;
  Faults faults_;
  std::map<std::uint8_t, Faults> commandFaults_;
  std::uint8_t activationRepeat_ = 0;
  int reportSplitGapMs_ = -1;
  std::vector<std::string> requests_;
  ScaleStats stats_;
  std::uint64_t generation_ = 0;     // counts connections; late answers to old ones are dropped
  std::vector<std::string> unsent_;  // pushed while still connecting
  struct Outgoing {
    std::string Bytes;
    int PauseAfterMs = kNoPause;  // the rest of a split write waits this long behind it
  };
  std::deque<Outgoing> outbox_;  // of the current connection, in order
  bool paused_ = false;          // a split write's pause runs: nothing more goes out yet
  std::set<platform::EventLoop::SourceId> timers_;
};

}  // namespace scalelink::sim
