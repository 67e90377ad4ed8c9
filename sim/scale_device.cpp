/*
 * Socket events on the creating thread's loop drive the device: OnData feeds the RequestReader,
 * Handle answers each frame through Respond, and Send, Queue, Flush and Write put bytes out in
 * order, delayed or split through one-shot After timers. generation_ rises on every connect,
 * disconnect and loss; each deferred step captures it and does nothing once it has changed, so
 * bytes meant for an old connection never reach a new one. Pushes made while connecting wait in
 * unsent_ until OnConnected queues them.
 */
#include "sim/scale_device.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

namespace scalelink::sim {

ScaleDevice::ScaleDevice(ScaleOptions options, std::function<void()> notify)
    : options_(std::move(options)),
      notify_(std::move(notify)),
      loop_(platform::EventLoop::Current()) {
  // The handlers are installed before the optional Connect below, so events from that first
  // attempt are not missed.
  socket_.OnDataArrival([this](std::size_t) { OnData(); });
  socket_.OnConnect([this] { OnConnected(); });
  socket_.OnClose([this] { OnLost(); });
  if (options_.ConnectAtStart) Connect();
}

ScaleDevice::~ScaleDevice() {
  // Pending timer callbacks capture this, so they are removed before the device goes.
  for (platform::EventLoop::SourceId id : timers_) loop_.Remove(id);
}

void ScaleDevice::Connect() {
  ++generation_;
  reader_.Reset();
  unsent_.clear();
  outbox_.clear();
  paused_ = false;
  socket_.SetLocalAddress(options_.LocalAddress);
  socket_.Connect(options_.Host, options_.Port);
  // A connection made at once is taken up here; any state besides Connecting means the attempt
  // failed, and OnLost may schedule a retry.
  if (socket_.State() == platform::SocketState::Connected) {
    OnConnected();
  } else if (socket_.State() != platform::SocketState::Connecting) {
    OnLost();  // failed before it started (the local address cannot be bound, ...)
  }
}

void ScaleDevice::Disconnect() {
  ++generation_;
  reader_.Reset();
  unsent_.clear();
  outbox_.clear();
  paused_ = false;
  socket_.Close();
  Changed();
}

bool ScaleDevice::Connected() const {
  return socket_.State() == platform::SocketState::Connected;
}

void ScaleDevice::StoreSales(std::span<const sales::SaleRecord> sales) {
  // Every record is checked before any is appended, so one misfit leaves the sale memory
  // unchanged.
  for (const sales::SaleRecord& sale : sales) sales::EncodeSaleRecord(sale);  // refuses misfits
  state_.SaleMemory.insert(state_.SaleMemory.end(), sales.begin(), sales.end());
}

void ScaleDevice::PushSales(std::span<const sales::SaleRecord> sales, std::uint8_t repeat) {
  std::string report = SaleReport(sales, repeat);
  // Still connecting: it goes out whole once connected, like any pushed bytes.
  if (reportSplitGapMs_ < 0 || socket_.State() == platform::SocketState::Connecting) {
    return PushBytes(report);
  }
  Send(std::move(report), 0, reportSplitGapMs_);
}

void ScaleDevice::PushBytes(const std::string& bytes) {
  if (socket_.State() == platform::SocketState::Connecting) {
    unsent_.push_back(bytes);
    return;
  }
  Queue(bytes, kNoPause, generation_);
}

void ScaleDevice::ClearFaults() {
  faults_ = Faults{};
  commandFaults_.clear();
}

const Faults& ScaleDevice::FaultsFor(std::uint8_t code) const {
  const auto it = commandFaults_.find(code);
  return it != commandFaults_.end() ? it->second : faults_;
}

void ScaleDevice::OnData() {
  reader_.Feed(socket_.GetData());
  const std::uint64_t connection = generation_;
  // A request may close the connection (a fault); what followed it on the old one is not read.
  while (connection == generation_) {
    std::optional<std::string> frame = reader_.Next();
    if (!frame) break;
    try {
      Handle(*frame);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "simulated scale %s: %s\n", options_.LocalAddress.c_str(), e.what());
    }
  }
  stats_.DiscardedBytes = reader_.Discarded();
  Changed();
}

void ScaleDevice::OnConnected() {
  ++stats_.Connections;
  // unsent_ is emptied first, then its pushes are queued in the order they were made.
  std::vector<std::string> unsent = std::exchange(unsent_, {});
  for (const std::string& bytes : unsent) Queue(bytes, kNoPause, generation_);
  Changed();
}

void ScaleDevice::OnLost() {
  ++generation_;
  reader_.Reset();
  unsent_.clear();
  outbox_.clear();
  paused_ = false;
  if (options_.ReconnectMs > 0) {
    const std::uint64_t lost = generation_;
    After(options_.ReconnectMs, [this, lost] {
      if (generation_ == lost) Connect();  // unless someone connected or disconnected meanwhile
    });
  }
  Changed();
}

void ScaleDevice::Handle(const std::string& frame) {
  KeepRecent(requests_, kKeptRequests);
  requests_.push_back(frame);
  ++stats_.Requests;
  // Byte 2 is the command code; a per-code Faults entry replaces the general one as a whole rather
  // than being merged with it.
  const Faults& faults = FaultsFor(static_cast<std::uint8_t>(frame[2]));
  if (faults.Silent) return;
  if (faults.Close) {
    const std::uint64_t connection = generation_;
    const auto close = [this, connection] {
      if (generation_ != connection) return;
      Disconnect();
      OnLost();
    };
    if (faults.DelayMs > 0) {
      After(faults.DelayMs, close);
    } else {
      close();
    }
    return;
  }
  const Reply reply = Respond(state_, frame, faults, activationRepeat_);
  if (reply.Result == Outcome::Refused) ++stats_.Refusals;
  if (reply.Result == Outcome::BadFrame) ++stats_.BadFrames;
  if (reply.Result == Outcome::Unknown) ++stats_.UnknownCommands;
  if (reply.Answer.empty()) return;
  ++stats_.Answers;
  if (faults.SplitGapMs < 0 && reportSplitGapMs_ >= 0 && !reply.Trailer.empty()) {
    // With no split of its own, a report behind the answer is cut mid-report: a 5-byte answer with
    // a 40-byte trailer gives cut 25, so the answer and 20 report bytes go first.
    const std::size_t cut = reply.Answer.size() + reply.Trailer.size() / 2;
    return Send(reply.Answer + reply.Trailer, faults.DelayMs, reportSplitGapMs_, cut);
  }
  Send(reply.Answer + reply.Trailer, faults.DelayMs, faults.SplitGapMs);
}

void ScaleDevice::Send(std::string bytes, int delayMs, int splitGapMs, std::size_t cut) {
  const std::uint64_t connection = generation_;
  // The generation is taken when Send is called, so a delayed send for a connection since replaced
  // is dropped by Queue.
  auto send = [this, bytes = std::move(bytes), splitGapMs, cut, connection] {
    if (splitGapMs < 0 || bytes.size() < 2) return Queue(bytes, kNoPause, connection);
    // A cut outside 1..size-1 falls back to the middle: 7 bytes with cut 0 split into 3 and 4.
    const std::size_t half = cut > 0 && cut < bytes.size() ? cut : bytes.size() / 2;
    Queue(bytes.substr(0, half), splitGapMs, connection);
    Queue(bytes.substr(half), kNoPause, connection);
  };
  if (delayMs > 0) {
    After(delayMs, std::move(send));
  } else {
    send();
  }
}

void ScaleDevice::Queue(std::string bytes, int pauseAfterMs, std::uint64_t connection) {
  if (connection != generation_ || bytes.empty()) return;
  outbox_.push_back(Outgoing{std::move(bytes), pauseAfterMs});
  Flush();
}

void ScaleDevice::Flush() {
  // A pause set by a split's first half holds back every later entry, pushes included, until its
  // timer clears paused_ and resumes flushing.
  while (!paused_ && !outbox_.empty()) {
    const Outgoing next = std::move(outbox_.front());
    outbox_.pop_front();
    Write(next.Bytes, generation_);
    if (next.PauseAfterMs == kNoPause) continue;
    paused_ = true;
    const std::uint64_t connection = generation_;
    After(next.PauseAfterMs, [this, connection] {
      if (generation_ != connection) return;  // the outbox went with the old connection
      paused_ = false;
      Flush();
    });
  }
}

void ScaleDevice::Write(const std::string& bytes, std::uint64_t connection) {
  if (connection != generation_ || bytes.empty()) return;
  try {
    socket_.SendData(bytes);
    ++stats_.Writes;
  } catch (const std::exception&) {
    ++stats_.SendFailures;  // the connection is gone; its close event follows
  }
  Changed();
}

void ScaleDevice::After(int ms, std::function<void()> call) {
  // The id lives in a shared_ptr so the callback can read the id that AddTimer returns after the
  // callback was built; delays are at least 1 ms.
  auto id = std::make_shared<platform::EventLoop::SourceId>(0);
  *id = loop_.AddTimer(std::max(ms, 1), true, [this, id, call = std::move(call)] {
    // The callback removes its own timer and drops its id from timers_ before calling, so it runs
    // once and the destructor does not remove it again.
    loop_.Remove(*id);
    timers_.erase(*id);
    call();
  });
  timers_.insert(*id);
}

void ScaleDevice::Changed() {
  if (notify_) notify_();
}

}  // namespace scalelink::sim
