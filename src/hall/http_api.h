#pragma once
// The hall service's HTTP API (libmicrohttpd, on a thread of its own). It never touches the
// collector: the hall's state comes from a board the collector's thread publishes copies to, and
// sales and totals from a reader of the store used only on the server's thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "hall/catalogue.h"
#include "hall/event_stream.h"
#include "hall/hall_status.h"
#include "hall/member_calls.h"
#include "hall/request_gate.h"
#include "hall/sale_store.h"

struct MHD_Daemon;
struct MHD_Connection;

namespace scalelink::hall {

// The hall's state as the collector's thread last published it; every read is a copy.
class StatusBoard {
 public:
  void Publish(const CollectorStatus& status);
  // False until the first Publish.
  bool Published() const;
  CollectorStatus Copy() const;
  // make(status) of the current publication, made once per publication: a hall of 1000 scales
  // is asked for far more often than it changes.
  std::string Rendered(const std::function<std::string(const CollectorStatus&)>& make) const;

 private:
  mutable std::mutex mutex_;
  bool published_ = false;
  CollectorStatus status_;
  mutable std::optional<std::string> rendered_;
};

class HttpApi {
 public:
  struct Options {
    std::string Address = "127.0.0.1";  // IPv4 text
    std::uint16_t Port = 0;             // 0: any free port
    // When set, every request but GET and HEAD needs "Authorization: Bearer <Token>".
    std::string Token;
  };
  // Replaces the hall's price list; run on the collector's thread, as the calls' other work.
  // StoreError when the database refuses.
  using CatalogueImport = std::function<void(const std::vector<Product>&)>;
  // Listens at once; std::runtime_error when it cannot. The reader is used by the server's
  // threads, one at a time, from now until destruction; the hub (when given) feeds the event
  // stream, the calls (when given) serve POST /api/v1/scales/{ip}/call and, with the import,
  // PUT /api/v1/products. Every connection has a thread of its own, so an event stream or a
  // call that waits for a scale holds up no other.
  HttpApi(Options options, const StatusBoard& board, SaleQueries& reader, EventHub* hub = nullptr,
          MemberCalls* calls = nullptr, CatalogueImport import = {});
  ~HttpApi();
  HttpApi(const HttpApi&) = delete;
  HttpApi& operator=(const HttpApi&) = delete;

  std::uint16_t Port() const { return port_; }

  // The event stream's sales: every row stored after *lastId, at most a page, as events;
  // *lastId moves on. False when the store could not be read.
  bool SaleEvents(std::int64_t& lastId, std::string& out, bool& more);
  EventHub* Hub() { return hub_; }
  // Where a new stream starts: after lastEventId when given, else after the newest sale.
  std::int64_t StreamStart(std::optional<std::int64_t> lastEventId);

  struct Reply {
    int Status = 200;
    std::string ContentType = "application/json";
    std::string Body;
    std::vector<std::pair<std::string, std::string>> Headers = {};
  };
  // One request, answered whole; what the server thread runs for every request.
  Reply Answer(const std::string& method, const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& query,
               const std::string& authorization = "", const std::string& body = "",
               const std::string& contentType = "");

  // A body as large as a price list is held for this many requests at once; others get a 503.
  static constexpr int kLargeBodies = 4;
  // Whether a large body may be held now (then Release it when the request ends).
  bool TakeLargeBody();
  void ReleaseLargeBody();

 private:
  Reply ImportCatalogue(const std::string& body, const std::string& contentType);
  std::string token_;
  const StatusBoard& board_;
  SaleQueries& reader_;
  std::mutex readerMutex_;  // one connection, many request threads
  EventHub* hub_;
  MemberCalls* calls_;
  CatalogueImport import_;
  std::atomic<int> largeBodies_{0};
  std::uint16_t port_ = 0;
  std::unique_ptr<RequestGate> gate_;
  MHD_Daemon* daemon_ = nullptr;
};

}  // namespace scalelink::hall
