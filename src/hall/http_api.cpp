/*
 * Serves the hall's HTTP API with libmicrohttpd, one thread per connection, on sockets that a
 * RequestGate accepts and hands over. Handle gathers each request's body within a per-route limit
 * and starts an event stream for GET /api/v1/events. Everything else goes to HttpApi::Answer,
 * which answers from the StatusBoard's published copy of the collector status, from the sale store
 * under readerMutex_, or through MemberCalls for calls and price-list imports. The collector's
 * thread publishes into the StatusBoard, and server threads read copies of it.
 */
#include "hall/http_api.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "hall/api_request.h"
#include "hall/dashboard_page.h"
#include "hall/sale_rows.h"

namespace scalelink::hall {

namespace {

using json = nlohmann::ordered_json;

// Text from clients can be any bytes; it is never allowed to fail the answer.
std::string Dump(const json& value) {
  // dump(-1) writes one line without indentation, which SseEvent needs for its data line.
  // error_handler_t::replace puts U+FFFD for invalid UTF-8 instead of throwing.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

HttpApi::Reply JsonReply(int status, const json& body) {
  return HttpApi::Reply{status, "application/json", Dump(body) + "\n"};
}

HttpApi::Reply ErrorReply(int status, const std::string& message) {
  return JsonReply(status, json{{"error", message}});
}

// What the collector's thread answered, or why it did not.
HttpApi::Reply CallReply(const CallAnswer& answer) {
  HttpApi::Reply reply = JsonReply(answer.Status, answer.Body);
  // The header is added only for a positive delay, in seconds.
  if (answer.RetryAfter > 0)
    reply.Headers.emplace_back("Retry-After", std::to_string(answer.RetryAfter));
  return reply;
}

json NullIfEmpty(const std::string& text) {
  // Empty fields go out as JSON null rather than "".
  return text.empty() ? json(nullptr) : json(text);
}

json ScalesJson(const CollectorStatus& status) {
  json scales = json::array();
  for (const ScaleView& v : status.Scales) {
    scales.push_back({{"ip", v.IP},
                      {"row", v.Row},
                      {"connected", v.Connected},
                      {"connected_since", NullIfEmpty(v.SinceUtc)},
                      {"activated", v.Activated},
                      {"last_seen", NullIfEmpty(v.LastSeenUtc)},
                      {"sales", v.Sales},
                      {"duplicates", v.Duplicates},
                      {"last_sale", NullIfEmpty(v.LastSale)},
                      {"last_error", NullIfEmpty(v.LastError)}});
  }
  return scales;
}

// Per scale: whether it holds the price list, as the sync last saw it.
json PriceListsJson(const CollectorStatus& status) {
  json scales = json::array();
  for (const ScaleSyncStatus& s : status.PriceLists) {
    scales.push_back({{"ip", s.IP},
                      {"connected", s.Connected},
                      {"state", s.State},
                      {"pending_count", s.Pending},
                      {"written", s.Written},
                      {"last_error", NullIfEmpty(s.LastError)}});
  }
  return scales;
}

void CallMetrics(const CallStats& stats, std::string& out) {
  out +=
      "# HELP scalelink_commands_total Member calls made through the API, by member and "
      "ErrNumber after the call (error: a run-time error).\n# TYPE scalelink_commands_total "
      "counter\n";
  for (const auto& [key, count] : stats.ByMemberAndErr) {  // published names: no escaping
    out += "scalelink_commands_total{member=\"" + key.first + "\",err=\"" +
           (key.second < 0 ? std::string("error") : std::to_string(key.second)) + "\"} " +
           std::to_string(count) + "\n";
  }
  out +=
      "# HELP scalelink_command_duration_seconds How long member calls took, queue included.\n"
      "# TYPE scalelink_command_duration_seconds histogram\n";
  std::uint64_t cumulative = 0;
  // Buckets has kBucketCount+1 counts, the last for calls above every bound. Prometheus wants
  // buckets cumulative, so counts 2, 3, 1 print as 2, 5 and 6, the last labelled +Inf.
  for (std::size_t i = 0; i <= CallStats::kBucketCount; ++i) {
    cumulative += stats.Buckets[i];
    const std::string bound =
        i < CallStats::kBucketCount ? Number(CallStats::kBuckets[i]) : std::string("+Inf");
    out += "scalelink_command_duration_seconds_bucket{le=\"" + bound + "\"} " +
           std::to_string(cumulative) + "\n";
  }
  out += "scalelink_command_duration_seconds_sum " + Number(stats.SecondsSum) + "\n";
  out += "scalelink_command_duration_seconds_count " + std::to_string(stats.Count) + "\n";
}

std::string Metrics(const CollectorStatus& status, const MemberCalls* calls) {
  std::int64_t connected = 0, activated = 0;
  // A bool adds as 0 or 1, so these count the connected and the activated rows.
  for (const ScaleView& v : status.Scales) {
    connected += v.Connected;
    activated += v.Activated;
  }
  std::string out;
  // Each metric is printed as its HELP line, its TYPE line and one sample, in the text format that
  // the reply's version=0.0.4 names.
  const auto metric = [&out](const char* name, const char* type, const char* help,
                             std::int64_t value) {
    out += std::string("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n' +
           name + ' ' + std::to_string(value) + '\n';
  };
  metric("scalelink_sales_stored_total", "counter", "Sales stored since the collector started.",
         status.Stored);
  metric("scalelink_duplicates_total", "counter", "Resent sales counted against stored ones.",
         status.Duplicates);
  metric("scalelink_errors_total", "counter", "Errors the collector reported.", status.Errors);
  metric("scalelink_pieces_dropped_total", "counter",
         "Pieces of frames dropped unread (incomplete, bad check byte).", status.DroppedPieces);
  metric("scalelink_connections_closed_total", "counter",
         "Connections closed for sending what is no frame.", status.ClosedConnections);
  metric("scalelink_scales_connected", "gauge", "Scales connected now.", connected);
  metric("scalelink_scales_activated", "gauge", "Scales activated now.", activated);
  metric("scalelink_sales_pending", "gauge", "Sales the database has not taken yet.",
         static_cast<std::int64_t>(status.Pending));
  metric("scalelink_database_refusing", "gauge", "1 while the database refuses writes.",
         status.ActivationPaused ? 1 : 0);
  metric("scalelink_database_write_failures_total", "counter",
         "Writes of sales the database refused (every retry counts).", status.WriteFailures);
  // Call metrics appear only when member calls are served.
  if (calls) CallMetrics(calls->Stats(), out);
  return out;
}

// Compares every byte whatever the first difference, so the time taken tells nothing of the token.
bool SameSecret(const std::string& given, const std::string& secret) {
  // A length mismatch alone makes the result false, yet the loop still runs over every given byte.
  // secret is never empty here, because Answer passes "Bearer " plus the token.
  unsigned char difference = given.size() == secret.size() ? 0 : 1;
  for (std::size_t i = 0; i < given.size(); ++i)
    difference |= static_cast<unsigned char>(given[i] ^ secret[i % secret.size()]);
  return difference == 0;
}

MHD_Result CollectArgument(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* query = static_cast<QueryParameters*>(cls);
  // Past the bound the parser refuses the request anyway; nothing more is kept.
  if (query->size() <= kMaxQueryParameters) query->emplace_back(key, value ? value : "");
  return MHD_YES;
}

constexpr int kKeepaliveMs = 15000;  // below the connection timeout, so a quiet stream lives
// Sale rows read per store query; a full page means more may follow.
constexpr std::int64_t kSalePage = 200;

struct Stream {
  HttpApi* Api;
  std::shared_ptr<EventHub::Client> Client;
  std::int64_t LastId = 0;
  bool SalesDue = true;  // at first: whatever was stored after the client's last sale
  // Pending is text built for the client, and Sent is how much of it has been copied out.
  std::string Pending;
  std::size_t Sent = 0;
};

ssize_t ReadStream(void* cls, uint64_t, char* buffer, size_t max) {
  auto* stream = static_cast<Stream*>(cls);
  // New text is built only once the previous text has gone out whole. A read smaller than Pending
  // takes the rest on later calls.
  while (stream->Sent == stream->Pending.size()) {
    stream->Pending.clear();
    stream->Sent = 0;
    // While sales are due the hub is not waited on, so a backlog of rows goes out page after page
    // without pause.
    if (!stream->SalesDue) {
      bool due = false;
      // A closed hub or a dropped client ends the stream normally; the client can reconnect with
      // its last sale id.
      if (!stream->Api->Hub()->Wait(*stream->Client, kKeepaliveMs, stream->Pending, due))
        return MHD_CONTENT_READER_END_OF_STREAM;
      stream->SalesDue = due;
    }
    if (stream->SalesDue) {
      bool more = false;
      // A store failure aborts the stream with an error rather than skipping rows.
      if (!stream->Api->SaleEvents(stream->LastId, stream->Pending, more))
        return MHD_CONTENT_READER_END_WITH_ERROR;
      // more is true after a full page, so the next round reads again without waiting.
      stream->SalesDue = more;
    }
    // A wait that timed out with nothing leaves a comment line, which keeps the connection inside
    // the server's 30 second idle timeout.
    if (stream->Pending.empty()) stream->Pending = ": keepalive\n\n";
  }
  // n never exceeds max, the room microhttpd offered in buffer.
  const std::size_t n = std::min(max, stream->Pending.size() - stream->Sent);
  std::memcpy(buffer, stream->Pending.data() + stream->Sent, n);
  stream->Sent += n;
  return static_cast<ssize_t>(n);
}

// microhttpd calls this when it frees the response; unsubscribing stops the hub queuing events for
// it.
void EndStream(void* cls) {
  auto* stream = static_cast<Stream*>(cls);
  stream->Api->Hub()->Unsubscribe(stream->Client);
  delete stream;
}

MHD_Result StartStream(HttpApi& api, MHD_Connection* connection, const ApiRequest& request) {
  auto stream = std::make_unique<Stream>();
  stream->Api = &api;
  stream->LastId = api.StreamStart(request.LastEventId);
  stream->Client = api.Hub()->Subscribe();
  // From here the Stream belongs to EndStream, which frees it on the failure path below as well.
  Stream* raw = stream.release();
  MHD_Response* response =
      MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 8192, &ReadStream, raw, &EndStream);
  if (response == nullptr) {
    EndStream(raw);
    return MHD_NO;
  }
  MHD_add_response_header(response, "Content-Type", "text/event-stream");
  MHD_add_response_header(response, "Cache-Control", "no-store");
  const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
  // The queued connection holds its own reference, so the response lives on until it has been
  // sent.
  MHD_destroy_response(response);
  return result;
}

MHD_Result Send(MHD_Connection* connection, const HttpApi::Reply& reply);

// What the server keeps of one request between its calls: the body as it arrives, within bounds.
struct RequestState {
  HttpApi* Api = nullptr;
  // Replaced by BodyLimit for the method and url. A limit above kMaxBodyBytes needs one of the
  // server's large-body slots.
  std::size_t Limit = kMaxBodyBytes;
  std::string Body;
  bool TooLong = false;
  bool Large = false;   // holds one of the server's large bodies
  bool NoRoom = false;  // would, but all are taken: the body is dropped
};

// Runs when microhttpd finishes or aborts a request, so a large-body slot is released even when
// the client leaves mid-body.
void RequestDone(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
  auto* request = static_cast<RequestState*>(*state);
  if (request != nullptr && request->Large) request->Api->ReleaseLargeBody();
  delete request;
  *state = nullptr;
}

MHD_Result Handle(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char* uploadData, size_t* uploadSize, void** state) {
  // The first call for a request only announces it; the body then comes in pieces.
  auto* api = static_cast<HttpApi*>(cls);
  if (*state == nullptr) {
    auto* request = new RequestState;
    request->Api = api;
    request->Limit = BodyLimit(method, url);
    // Only routes above the default limit take a slot. When none is free, the body is still read
    // to its end but dropped, and the request is answered with 503.
    if (request->Limit > kMaxBodyBytes) {
      request->Large = api->TakeLargeBody();
      request->NoRoom = !request->Large;
    }
    *state = request;
    return MHD_YES;
  }
  auto* request = static_cast<RequestState*>(*state);
  if (*uploadSize != 0) {
    if (request->NoRoom) {
      // dropped unread; the answer says why
    } else if (request->Body.size() + *uploadSize > request->Limit) {
      // Once set, TooLong makes the answer 413 whatever pieces come after.
      request->TooLong = true;  // the rest is read and dropped; the answer says why
    } else {
      request->Body.append(uploadData, *uploadSize);
    }
    *uploadSize = 0;
    return MHD_YES;
  }
  // The last call comes with no data after the whole body; only now is the request answered.
  QueryParameters query;
  MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, CollectArgument, &query);
  const char* authorization =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
  const char* contentType =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
  if (request->TooLong) {
    return Send(connection, ErrorReply(413, "the body is longer than " +
                                                std::to_string(request->Limit) + " bytes"));
  }
  if (request->NoRoom) {
    HttpApi::Reply busy = ErrorReply(503, "other price lists are being received; try again");
    busy.Headers.emplace_back("Retry-After", "1");
    return Send(connection, busy);
  }
  // The stream is answered here, not in Answer, because it needs the connection for a callback
  // response. Without a hub the request goes on to Answer, which answers 404.
  if (std::strcmp(url, "/api/v1/events") == 0 && std::strcmp(method, "GET") == 0 &&
      api->Hub() != nullptr) {
    const char* lastEventId =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Last-Event-ID");
    const std::string id = lastEventId ? lastEventId : "";
    // The id is passed only when the header was sent, so an empty header differs from none.
    const ApiParse parse = ParseApiRequest(method, url, query, lastEventId ? &id : nullptr);
    if (parse.Request) return StartStream(*api, connection, *parse.Request);
    return Send(connection, ErrorReply(parse.Error->Status, parse.Error->Message));
  }
  HttpApi::Reply reply;
  // Any exception from answering becomes a 500 carrying its message, so no exception leaves this
  // handler.
  try {
    reply = api->Answer(method, url, query, authorization ? authorization : "", request->Body,
                        contentType ? contentType : "");
  } catch (const std::exception& e) {
    reply = ErrorReply(500, e.what());
  }
  return Send(connection, reply);
}

MHD_Result Send(MHD_Connection* connection, const HttpApi::Reply& reply) {
  // MHD_RESPMEM_MUST_COPY has microhttpd copy the body, so reply may be gone before sending; the
  // const_cast only fits the C signature.
  MHD_Response* response = MHD_create_response_from_buffer(
      reply.Body.size(), const_cast<char*>(reply.Body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, "Content-Type", reply.ContentType.c_str());
  MHD_add_response_header(response, "Cache-Control", "no-store");
  // Every 401 names the Bearer scheme the API expects.
  if (reply.Status == 401) {
    MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer");
  }
  for (const auto& [name, value] : reply.Headers)
    MHD_add_response_header(response, name.c_str(), value.c_str());
  const MHD_Result result =
      MHD_queue_response(connection, static_cast<unsigned>(reply.Status), response);
  MHD_destroy_response(response);
  return result;
}

}  // namespace

void StatusBoard::Publish(const CollectorStatus& status) {
  std::lock_guard lock(mutex_);
  // The whole status is copied under the lock; server threads never touch the collector's own
  // object.
  status_ = status;
  published_ = true;
  // Dropping the cached text makes the next Rendered build it from this status.
  rendered_.reset();
}

std::string StatusBoard::Rendered(
    const std::function<std::string(const CollectorStatus&)>& make) const {
  std::lock_guard lock(mutex_);
  // The text is built once per published status, however many requests ask for it.
  if (!rendered_) rendered_ = make(status_);
  return *rendered_;
}

bool StatusBoard::Published() const {
  std::lock_guard lock(mutex_);
  return published_;
}

CollectorStatus StatusBoard::Copy() const {
  std::lock_guard lock(mutex_);
  return status_;
}

HttpApi::HttpApi(Options options, const StatusBoard& board, SaleQueries& reader, EventHub* hub,
                 MemberCalls* calls, CatalogueImport import)
    : token_(std::move(options.Token)),
      board_(board),
      reader_(reader),
      hub_(hub),
      calls_(calls),
      import_(std::move(import)) {
  // The gate listens and hands over each connection once its request head has come whole.
  RequestGate::Options gateOptions;
  gateOptions.Address = options.Address;
  gateOptions.Port = options.Port;
  try {
    gate_ = std::make_unique<RequestGate>(gateOptions);
  } catch (const std::system_error& e) {
    // The gate's listen failure is rethrown with the address and the system's reason.
    throw std::runtime_error("cannot listen for HTTP on " + options.Address + ":" +
                             std::to_string(options.Port) + ": " + e.code().message());
  }
  // A thread per connection: an event stream waits for the hub and a call for its scale, and
  // neither may hold up the requests of others. Connections, their memory and their threads'
  // stacks are bounded; an idle connection is closed.
  daemon_ = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION |
                                 MHD_USE_POLL | MHD_USE_ERROR_LOG | MHD_USE_NO_LISTEN_SOCKET,
                             0, nullptr, nullptr, &Handle, this, MHD_OPTION_CONNECTION_LIMIT, 256u,
                             MHD_OPTION_CONNECTION_TIMEOUT, 30u, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                             static_cast<size_t>(32 * 1024), MHD_OPTION_THREAD_STACK_SIZE,
                             static_cast<size_t>(512 * 1024), MHD_OPTION_NOTIFY_COMPLETED,
                             &RequestDone, nullptr, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    throw std::runtime_error("cannot start the HTTP server on " + options.Address + ":" +
                             std::to_string(options.Port));
  }
  // The gate's port is the real one, which matters when port 0 lets it choose.
  port_ = gate_->Port();
  gate_->Start([daemon = daemon_](int fd, const sockaddr* address, socklen_t length) {
    MHD_add_connection(daemon, fd, address, length);  // the server closes it, also on refusal
  });
}

HttpApi::~HttpApi() {
  // The streams end and waiting calls are answered, so their threads can be joined.
  if (hub_) hub_->Close();
  if (calls_) calls_->Close();
  gate_.reset();  // no connection is handed over any more
  // This waits for the connection threads, which the closes above let finish.
  MHD_stop_daemon(daemon_);
}

bool HttpApi::TakeLargeBody() {
  // On failure, spurious ones included, compare_exchange_weak reloads held, so the loop retries
  // until it takes a slot or finds all kLargeBodies held.
  int held = largeBodies_.load();
  while (held < kLargeBodies) {
    if (largeBodies_.compare_exchange_weak(held, held + 1)) return true;
  }
  return false;
}

void HttpApi::ReleaseLargeBody() {
  // Paired with a successful TakeLargeBody through RequestState::Large.
  --largeBodies_;
}

std::int64_t HttpApi::StreamStart(std::optional<std::int64_t> lastEventId) {
  if (lastEventId) return *lastEventId;
  // Begins at the newest sale the hub knows, then pages past rows the store has beyond it. With
  // 120 known and rows up to 530, pages end at 320, 520 and 530; the last holds 10 rows, so more
  // turns false and 530 is returned.
  std::int64_t newest = hub_->NewestSale();
  // Sales stored after the hub last heard of one still count as old.
  std::string ignored;
  bool more = true;
  while (more && SaleEvents(newest, ignored, more)) ignored.clear();
  return newest;
}

bool HttpApi::SaleEvents(std::int64_t& lastId, std::string& out, bool& more) {
  SaleSelection page;
  // Paging by row id lets each call resume after the last row it wrote.
  page.Filter.AfterId = lastId;
  page.Limit = kSalePage;
  std::int64_t count = 0;
  try {
    // readerMutex_ lets only one thread use reader_ at a time.
    std::lock_guard lock(readerMutex_);
    count = ForEachSelected(reader_, page, [&](const StoredSale& row) {
      out += SseEvent("sale", std::to_string(row.Id), Dump(SaleRowJson(row)));
      lastId = row.Id;
    });
  } catch (const StoreError&) {
    more = false;
    return false;
  }
  // A page of exactly 200 sets more even when no rows follow; the next call then finds none and
  // clears it.
  more = count == kSalePage;
  return true;
}

HttpApi::Reply HttpApi::Answer(const std::string& method, const std::string& path,
                               const std::vector<std::pair<std::string, std::string>>& query,
                               const std::string& authorization, const std::string& body,
                               const std::string& contentType) {
  // The token is needed only for methods other than GET and HEAD, and only when one is set. The
  // whole "Bearer <token>" text is compared.
  if (!token_.empty() && method != "GET" && method != "HEAD" &&
      !SameSecret(authorization, "Bearer " + token_)) {
    return ErrorReply(401, "this needs Authorization: Bearer and the service's token");
  }
  const ApiParse parse = ParseApiRequest(method, path, query);
  if (parse.Error) return ErrorReply(parse.Error->Status, parse.Error->Message);
  const ApiRequest& request = *parse.Request;
  switch (request.Route) {
    case ApiRoute::Dashboard: {
      Reply page{200, "text/html; charset=utf-8", std::string(kDashboardPage)};
      // The page's own script and style only; it reaches nothing but this service.
      page.Headers.emplace_back("Content-Security-Policy",
                                "default-src 'none'; script-src 'unsafe-inline'; style-src "
                                "'unsafe-inline'; connect-src 'self'; img-src 'self'");
      return page;
    }
    case ApiRoute::Healthz:
      return JsonReply(200, json{{"status", "alive"}});
    case ApiRoute::Readyz: {
      // Not ready before the collector first publishes a status, nor while activation is paused
      // because the database refuses writes.
      if (!board_.Published()) return ErrorReply(503, "not collecting yet");
      if (board_.Copy().ActivationPaused) return ErrorReply(503, "the database refuses writes");
      return JsonReply(200, json{{"status", "ready"}});
    }
    case ApiRoute::Metrics:
      return Reply{200, "text/plain; version=0.0.4", Metrics(board_.Copy(), calls_)};
    case ApiRoute::Scales:
      // The scales list is served from the board's cached text.
      return Reply{200, "application/json", board_.Rendered([](const CollectorStatus& status) {
                     return Dump(ScalesJson(status)) + "\n";
                   })};
    case ApiRoute::ProductsStatus:
      return JsonReply(200, PriceListsJson(board_.Copy()));
    case ApiRoute::Events:
      // Reached only when there is no hub, since Handle answers this route itself otherwise.
      return ErrorReply(404, "no event stream here");
    case ApiRoute::Call: {
      if (calls_ == nullptr) return ErrorReply(404, "no member calls here");
      const CallParse call = ParseCallBody(body);
      if (call.Error) return ErrorReply(call.Error->Status, call.Error->Message);
      // The call goes through MemberCalls, and its status, body and any Retry-After are passed on.
      return CallReply(calls_->Call(request.CallIp, *call.Body));
    }
    case ApiRoute::Products:
      return ImportCatalogue(body, contentType);
    case ApiRoute::Sales: {
      try {
        std::lock_guard lock(readerMutex_);
        if (request.Csv) {
          // The CSV begins with its row of column names.
          Reply reply{200, "text/csv; charset=utf-8", std::string(kSaleRowColumns) + "\n"};
          ForEachSelected(reader_, request.Selection,
                          [&](const StoredSale& row) { reply.Body += SaleRowCsv(row) + "\n"; });
          return reply;
        }
        json rows = json::array();
        ForEachSelected(reader_, request.Selection,
                        [&](const StoredSale& row) { rows.push_back(SaleRowJson(row)); });
        return JsonReply(200, rows);
      } catch (const StoreError& e) {
        // A store failure is answered with 503 and its message.
        return ErrorReply(503, e.what());
      }
    }
    case ApiRoute::Totals: {
      try {
        std::vector<ScaleTotals> totals;
        {
          std::lock_guard lock(readerMutex_);
          // The lock covers only the query; formatting runs after it is released.
          totals = reader_.Totals(request.Selection.Filter);
        }
        if (request.Csv) {
          Reply reply{200, "text/csv; charset=utf-8", std::string(kTotalsColumns) + "\n"};
          for (const ScaleTotals& t : totals) reply.Body += TotalsCsv(t) + "\n";
          return reply;
        }
        json rows = json::array();
        for (const ScaleTotals& t : totals) rows.push_back(TotalsJson(t));
        return JsonReply(200, rows);
      } catch (const StoreError& e) {
        return ErrorReply(503, e.what());
      }
    }
  }
  // Reached only by a route value the switch does not handle.
  return ErrorReply(404, "no such resource");
}

HttpApi::Reply HttpApi::ImportCatalogue(const std::string& body, const std::string& contentType) {
  // Imports need both the member-call runner and an import function.
  if (calls_ == nullptr || !import_) return ErrorReply(404, "no price list here");
  const std::optional<CatalogueFormat> format = CatalogueMediaType(contentType);
  if (!format) {
    return ErrorReply(
        415, "a price list comes as text/csv or application/json, not \"" + contentType + "\"");
  }
  CatalogueFile file = ParseCatalogue(body, *format);
  // Any problem rejects the whole list with 422 and every problem listed; nothing is imported.
  if (!file.Errors.empty()) {
    return JsonReply(422, json{{"error", std::to_string(file.Errors.size()) +
                                             " problem(s); the price list is unchanged"},
                               {"problems", file.Errors}});
  }
  // Owned by the task: an asker that gives up leaves a running task its list.
  auto products = std::make_shared<const std::vector<Product>>(std::move(file.Products));
  // Run executes the import through MemberCalls. A store failure becomes 503 with the list
  // unchanged, and success reports how many products were imported.
  return CallReply(calls_->Run([import = import_, products] {
    try {
      import(*products);
    } catch (const StoreError& e) {
      return CallAnswer{503,
                        Json{{"error", std::string("the price list is unchanged: ") + e.what()}}};
    }
    return CallAnswer{200, Json{{"imported", products->size()}}};
  }));
}

}  // namespace scalelink::hall
