/*
 * Turns what the collector reports into server-sent events for stream clients. SaleStored only
 * counts sales and wakes waiters, since clients read the sale rows from the store themselves.
 * Publish copies every other event into each live client's queue. Wait blocks a client's own
 * thread until its queue, the sale count, a drop or Close gives it something. One mutex guards all
 * hub state, and one condition variable wakes every waiter on any change.
 */
#include "hall/event_stream.h"

#include <chrono>

namespace scalelink::hall {

std::string SseEvent(const std::string& kind, const std::string& id, const std::string& data) {
  std::string event;
  // An event without an id line leaves the client's last event id as it was, so only sales pass
  // one.
  if (!id.empty()) event += "id: " + id + "\n";
  // The data is JSON of one line: no line of it can end the event early.
  return event + "event: " + kind + "\ndata: " + data + "\n\n";
}

void EventHub::SaleStored(std::int64_t id) {
  {
    std::lock_guard lock(mutex_);
    ++sales_;
    // newest_ only rises, so a lower id reported late leaves it alone.
    if (id > newest_) newest_ = id;
  }
  changed_.notify_all();
}

void EventHub::Publish(const std::string& kind, const std::string& data) {
  const std::string event = SseEvent(kind, "", data);
  {
    std::lock_guard lock(mutex_);
    for (const auto& client : clients_) {
      if (client->Dropped) continue;
      // With kQueueLimit 256, the 257th unread event drops the client. Later events skip it, and
      // its Wait returns false.
      if (client->Queue.size() >= kQueueLimit) {
        // It cannot keep up; it reconnects with the last sale's id and loses no sale.
        client->Dropped = true;
        client->Queue.clear();
        continue;
      }
      client->Queue.push_back(event);
    }
  }
  changed_.notify_all();
}

void EventHub::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

std::shared_ptr<EventHub::Client> EventHub::Subscribe() {
  auto client = std::make_shared<Client>();
  std::lock_guard lock(mutex_);
  // Sales stored before subscribing are not due to this client.
  client->SalesSeen = sales_;
  clients_.insert(client);
  return client;
}

void EventHub::Unsubscribe(const std::shared_ptr<Client>& client) {
  std::lock_guard lock(mutex_);
  clients_.erase(client);
}

std::int64_t EventHub::NewestSale() const {
  std::lock_guard lock(mutex_);
  return newest_;
}

bool EventHub::Wait(Client& client, int limitMs, std::string& out, bool& salesDue) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(limitMs), [&] {
    return closed_ || client.Dropped || !client.Queue.empty() || client.SalesSeen != sales_;
  });
  if (closed_ || client.Dropped) return false;
  salesDue = client.SalesSeen != sales_;
  client.SalesSeen = sales_;
  while (!client.Queue.empty()) {
    out += client.Queue.front();
    client.Queue.pop_front();
  }
  return true;
}

}  // namespace scalelink::hall
