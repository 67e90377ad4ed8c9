#pragma once
// The live feed of the hall (server-sent events). The collector's thread tells the hub what
// happened; each stream client has a bounded queue of scale and error events, and reads the
// sales themselves from the store after the last row it was sent, so a client that reconnects
// with the id of the last sale it saw misses none.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace scalelink::hall {

class EventHub {
 public:
  // Non-sale events a client may have waiting; one more and it is dropped.
  static constexpr std::size_t kQueueLimit = 256;

  struct Client {
    std::deque<std::string> Queue;  // whole events, as sent
    std::uint64_t SalesSeen = 0;    // the hub's sale count when this client last read the store
    bool Dropped = false;
  };

  // From the collector's thread.
  void SaleStored(std::int64_t id);
  // kind: "scale" or "error"; data: one JSON object.
  void Publish(const std::string& kind, const std::string& data);
  // Wakes every client to end its stream.
  void Close();

  std::shared_ptr<Client> Subscribe();
  void Unsubscribe(const std::shared_ptr<Client>& client);
  // The newest sale row stored while this hub ran (or as it was told at start).
  std::int64_t NewestSale() const;

  // Waits until the client has something to send or the limit passes. What it has: events
  // taken off its queue (appended to out), and true in salesDue when sales were stored since
  // it last looked. False when the hub is closed or the client dropped.
  bool Wait(Client& client, int limitMs, std::string& out, bool& salesDue);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::shared_ptr<Client>> clients_;
  std::uint64_t sales_ = 0;
  std::int64_t newest_ = 0;
  bool closed_ = false;
};

// One event in the stream's text form; id may be empty.
std::string SseEvent(const std::string& kind, const std::string& id, const std::string& data);

}  // namespace scalelink::hall
