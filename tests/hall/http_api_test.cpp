// The HTTP API over a real store and a published hall state: what each resource answers, the
// filters of the sales listing, and the answers to requests it refuses.
#include "hall/http_api.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hall/api_request.h"
#include "hall/http_client.h"
#include "hall/sqlite_store.h"
#include "hall/temp_dir.h"

namespace scalelink::hall {
namespace {

using nlohmann::json;
using testing::HttpExchange;
using testing::HttpGet;
using testing::HttpRequest;
using testing::TempDir;

// Builds the one kind of sale these tests store. Only the factor number, scale IP and date vary;
// the rest is fixed. The listing shows that rest as vazni 1, time 09:30, memory 298, price 4500,
// weight 1250 and a last field of 0.
SaleValues Sale(std::int16_t invoice, std::string ip, std::string date = "1401/09/21") {
  return SaleValues{1, std::move(date), "09:30", 298, invoice, 4500, 1250, std::move(ip), 0};
}

// A published state for two scales. Only the first has its flags, times and texts set, so the
// second shows what unset fields turn into. Only the first is connected and activated, and Stored
// 5, Duplicates 1, Pending 0 and WriteFailures 4 are the numbers the metrics test looks for.
CollectorStatus TwoScales() {
  CollectorStatus status;
  status.Stored = 5;
  status.Duplicates = 1;
  status.Pending = 0;
  status.WriteFailures = 4;
  ScaleView a;
  a.IP = "127.0.0.2";
  a.Row = 1;
  a.Connected = true;
  a.Activated = true;
  a.SinceUtc = "2024-03-20T10:00:00.000Z";
  a.Sales = 3;
  a.LastSale = "1401/09/21 09:30 memory 298 price 4500 weight 1250";
  a.LastSeenUtc = "2024-03-20T10:05:00.000Z";
  a.LastError = "2024-03-20T10:04:00.000Z ReadWeight: ErrNumber 3";
  ScaleView b;
  b.IP = "127.0.0.3";
  b.Row = 2;
  b.Sales = 2;
  status.Scales = {a, b};
  return status;
}

// The API is given only a read-only store over a database that a separate writer filled before the
// reader was opened.
class HttpApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The writer lives only for SetUp. Its five reports are written before the reader opens the
    // file.
    SqliteSaleStore writer(db_);
    // Two days of arrivals, two scales; the second report on the 21st is resent once.
    writer.StoreReport(
        {{Sale(1, "127.0.0.2"), Sale(2, "127.0.0.2")}, "2024-03-20T10:00:00.000Z", 1});
    writer.StoreReport({{Sale(3, "127.0.0.3", "1401/09/22")}, "2024-03-21T10:00:00.000Z", 2});
    writer.StoreReport({{Sale(4, "127.0.0.2", "1401/09/22")}, "2024-03-21T11:00:00.000Z", 3});
    // Sale 5 is stored from this report. The same sale in the next report a minute later gives it
    // no new row: rows stay 1 to 5, and the totals count it as one duplicate of 127.0.0.3.
    writer.StoreReport({{Sale(5, "127.0.0.3", "1401/09/23")}, "2024-03-22T09:00:00.000Z", 4});
    writer.StoreReport({{Sale(5, "127.0.0.3", "1401/09/23")}, "2024-03-22T09:01:00.000Z", 5});
    reader_ = std::make_unique<SqliteSaleStore>(db_, SqliteSaleStore::Options{.ReadOnly = true});
    // Each test reaches the server through Port(), not a fixed port.
    api_ = std::make_unique<HttpApi>(HttpApi::Options{}, board_, *reader_);
  }

  // Checks the status and content type, then parses the body whatever the status. A body that is
  // not JSON throws and fails the test.
  json GetJson(const std::string& target, int status = 200) {
    auto answer = HttpGet(api_->Port(), target);
    EXPECT_EQ(answer.Status, status) << target << ": " << answer.Body;
    EXPECT_EQ(answer.Headers["content-type"], "application/json") << target;
    return json::parse(answer.Body);
  }

  // Members are built in declaration order, so dir_ exists before db_ asks it for a file path.
  TempDir dir_;
  std::string db_ = dir_.File("sales.db");
  StatusBoard board_;
  std::unique_ptr<SqliteSaleStore> reader_;
  std::unique_ptr<HttpApi> api_;
};

// Unset strings of the second scale come out as JSON null, not empty strings. Every key,
// duplicates included, is present on every scale object.
TEST_F(HttpApiTest, ScalesAreThePublishedStateOneObjectPerScale) {
  board_.Publish(TwoScales());
  const json scales = GetJson("/api/v1/scales");
  ASSERT_EQ(scales.size(), 2u);
  EXPECT_EQ(scales[0]["ip"], "127.0.0.2");
  EXPECT_EQ(scales[0]["row"], 1);
  EXPECT_EQ(scales[0]["connected"], true);
  EXPECT_EQ(scales[0]["activated"], true);
  EXPECT_EQ(scales[0]["connected_since"], "2024-03-20T10:00:00.000Z");
  EXPECT_EQ(scales[0]["sales"], 3);
  EXPECT_EQ(scales[0]["last_sale"], "1401/09/21 09:30 memory 298 price 4500 weight 1250");
  EXPECT_EQ(scales[0]["last_seen"], "2024-03-20T10:05:00.000Z");
  EXPECT_EQ(scales[0]["last_error"], "2024-03-20T10:04:00.000Z ReadWeight: ErrNumber 3");
  EXPECT_EQ(scales[1]["connected"], false);
  EXPECT_TRUE(scales[1]["last_seen"].is_null());
  EXPECT_TRUE(scales[1]["last_error"].is_null());
  EXPECT_TRUE(scales[1]["connected_since"].is_null());
  EXPECT_TRUE(scales[1]["last_sale"].is_null());
  for (const char* key : {"ip", "row", "connected", "connected_since", "activated", "last_seen",
                          "sales", "duplicates", "last_sale", "last_error"}) {
    EXPECT_TRUE(scales[1].contains(key)) << key;
  }
}

// The price lists per scale as the sync published them: old prices stand out by their state.
TEST_F(HttpApiTest, ProductStatusIsThePublishedSyncStateOneObjectPerScale) {
  // Each entry is ip, connected, state, pending count, written count and last error. An empty last
  // error comes out as null.
  CollectorStatus status = TwoScales();
  status.PriceLists = {
      {"127.0.0.2", true, "in-sync", 0, 30, ""},
      {"127.0.0.3", false, "failing", 4, 2, "memory 3: the write was not accepted (ErrNumber 3)"}};
  board_.Publish(status);
  const json lists = GetJson("/api/v1/products/status");
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists[0], json::parse(R"({"ip":"127.0.0.2","connected":true,"state":"in-sync",
      "pending_count":0,"written":30,"last_error":null})"));
  EXPECT_EQ(lists[1]["state"], "failing");
  EXPECT_EQ(lists[1]["pending_count"], 4);
  EXPECT_EQ(lists[1]["last_error"], "memory 3: the write was not accepted (ErrNumber 3)");
  // This resource takes no filters, so a scale parameter is refused with 400.
  GetJson("/api/v1/products/status?scale=127.0.0.2", 400);
}

// Since and until bound received_at by whole day, both inclusive: until=2024-03-21 keeps rows 3
// and 4, which arrived that day. after_id is exclusive, and limit caps the count after the other
// filters. Slash dates, even with an unpadded month, select rows 3 and 4 here. An after_id past
// the last row gives an empty array, not an error.
TEST_F(HttpApiTest, SalesListingsFollowTheirFilters) {
  const struct {
    std::string query;
    std::vector<int> invoices;  // factor_no of the rows, in order
  } cases[] = {
      {"", {1, 2, 3, 4, 5}},
      {"?scale=127.0.0.3", {3, 5}},
      {"?since=2024-03-21", {3, 4, 5}},
      {"?until=2024-03-21", {1, 2, 3, 4}},
      {"?since=2024-03-21&until=2024-03-21", {3, 4}},
      {"?since=1401/09/22&until=1401/9/22", {3, 4}},
      {"?after_id=2", {3, 4, 5}},
      {"?after_id=2&limit=2", {3, 4}},
      {"?limit=1&scale=127.0.0.2&since=2024-03-21", {4}},
      {"?after_id=99", {}},
  };
  for (const auto& c : cases) {
    const json rows = GetJson("/api/v1/sales" + c.query);
    std::vector<int> invoices;
    // Rows come back in id order, which is also factor number order for this data.
    for (const json& row : rows) invoices.push_back(row["factor_no"]);
    EXPECT_EQ(invoices, c.invoices) << c.query;
  }
}

// Keys match the CSV columns. Hall and product are empty strings, price and weight are numbers
// with a fraction, and date_raw repeats the date.
TEST_F(HttpApiTest, ASaleCarriesTheCsvColumnsAsKeys) {
  const json rows = GetJson("/api/v1/sales?limit=1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], json::parse(R"({"id":1,"hall":"","received_at":"2024-03-20T10:00:00.000Z",
      "scale_ip":"127.0.0.2","date":"1401/09/21","time":"09:30","memory":298,"product":"","factor_no":1,
      "vazni":1,"price":4500.0,"weight":1250.0,"is_repeat":0,"delivery":1,"position":0,
      "date_raw":"1401/09/21"})"));
}

// CSV prints 4500 without the fraction, and empty hall and product as empty fields. Totals rows
// come per scale. The resend of sale 5 at 09:01 adds a duplicate but leaves last_received at
// 09:00, its first arrival.
TEST_F(HttpApiTest, CsvListsTheSameRowsUnderTheCommandsHeader) {
  auto sales = HttpGet(api_->Port(), "/api/v1/sales?format=csv&scale=127.0.0.3");
  EXPECT_EQ(sales.Status, 200);
  EXPECT_EQ(sales.Headers["content-type"], "text/csv; charset=utf-8");
  EXPECT_EQ(sales.Body,
            "id,hall,received_at,scale_ip,date,time,memory,product,factor_no,vazni,price,weight,is_"
            "repeat,"
            "delivery,position,date_raw\n"
            "3,,2024-03-21T10:00:00.000Z,127.0.0.3,1401/09/22,09:30,298,,3,1,4500,1250,0,2,0,"
            "1401/09/22\n"
            "5,,2024-03-22T09:00:00.000Z,127.0.0.3,1401/09/23,09:30,298,,5,1,4500,1250,0,4,0,"
            "1401/09/23\n");
  const auto totals = HttpGet(api_->Port(), "/api/v1/totals?format=csv&since=2024-03-21");
  EXPECT_EQ(totals.Body,
            "hall,scale_ip,sales,price_sum,weight_sum,count_sum,duplicates,first_received,"
            "last_received\n"
            ",127.0.0.2,1,4500,1250,0,0,2024-03-21T11:00:00.000Z,2024-03-21T11:00:00.000Z\n"
            ",127.0.0.3,2,9000,2500,0,1,2024-03-21T10:00:00.000Z,2024-03-22T09:00:00.000Z\n");
}

// price_sum 9000 is two stored sales of 4500. The resent copy adds to duplicates, not to the sums.
TEST_F(HttpApiTest, TotalsCountResentSalesAsDuplicates) {
  const json totals = GetJson("/api/v1/totals?scale=127.0.0.3");
  ASSERT_EQ(totals.size(), 1u);
  EXPECT_EQ(totals[0]["scale_ip"], "127.0.0.3");
  EXPECT_EQ(totals[0]["sales"], 2);
  EXPECT_EQ(totals[0]["duplicates"], 1);
  EXPECT_EQ(totals[0]["price_sum"], 9000.0);
}

// connected 1 and activated 1 because only the first scale of TwoScales sets those flags.
// database_refusing 0 follows from ActivationPaused left unset.
TEST_F(HttpApiTest, MetricsAreThePublishedCountsInPrometheusText) {
  board_.Publish(TwoScales());
  auto answer = HttpGet(api_->Port(), "/metrics");
  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Headers["content-type"], "text/plain; version=0.0.4");
  for (const char* line :
       {"# TYPE scalelink_sales_stored_total counter\nscalelink_sales_stored_total 5\n",
        "scalelink_duplicates_total 1\n", "scalelink_scales_connected 1\n",
        "scalelink_scales_activated 1\n", "scalelink_sales_pending 0\n",
        "scalelink_database_refusing 0\n", "scalelink_database_write_failures_total 4\n"}) {
    EXPECT_NE(answer.Body.find(line), std::string::npos) << line << "\nin\n" << answer.Body;
  }
}

// Alive needs nothing published. Ready needs a published state, and goes back to 503 once that
// state says activation is paused.
TEST_F(HttpApiTest, ReadyOnlyOnceCollectingWithAWritableDatabase) {
  EXPECT_EQ(GetJson("/healthz")["status"], "alive");
  EXPECT_EQ(GetJson("/readyz", 503)["error"], "not collecting yet");
  CollectorStatus status = TwoScales();
  board_.Publish(status);
  EXPECT_EQ(GetJson("/readyz")["status"], "ready");
  status.ActivationPaused = true;
  board_.Publish(status);
  EXPECT_EQ(GetJson("/readyz", 503)["error"], "the database refuses writes");
}

// Each refusal must still be a JSON object with an error string. The last request checks that the
// server goes on answering.
TEST_F(HttpApiTest, RefusedRequestsGetAJsonErrorAndTheServerGoesOn) {
  // Among these: limit 0 and 100001 are both refused, as is a repeated parameter, an unknown one,
  // 17 parameters, a calendar-impossible date and an IP that is not one. Bytes that decode to
  // invalid text are refused too. Totals take since but not until or limit, and scales take no
  // filters.
  const struct {
    std::string method, target;
    int status;
  } cases[] = {
      {"GET", "/api/v1/nothing", 404},
      {"GET", "/api/v2/scales", 404},
      {"DELETE", "/api/v1/sales", 405},
      {"POST", "/api/v1/scales", 405},
      {"GET", "/api/v1/sales?limit=0", 400},
      {"GET", "/api/v1/sales?limit=100001", 400},
      {"GET", "/api/v1/sales?limit=-1", 400},
      {"GET", "/api/v1/sales?limit=1e3", 400},
      {"GET", "/api/v1/sales?after_id=99999999999999999999", 400},
      {"GET", "/api/v1/sales?since=yesterday", 400},
      {"GET", "/api/v1/sales?since=2024-13-01", 400},
      {"GET", "/api/v1/sales?until=2024-03-40", 400},
      {"GET", "/api/v1/sales?scale=not-an-ip", 400},
      {"GET", "/api/v1/sales?scale=127.0.0.2&scale=127.0.0.3", 400},
      {"GET", "/api/v1/sales?format=xml", 400},
      {"GET", "/api/v1/sales?colour=red", 400},
      {"GET", "/api/v1/sales?since=" + std::string(200, '1'), 400},
      {"GET",
       "/api/v1/sales?a=1&b=2&c=3&d=4&e=5&f=6&g=7&h=8&i=9&j=10&k=11&l=12&m=13&n=14&o=15&p=16&q=17",
       400},
      {"GET", "/api/v1/totals?until=2024-03-21", 400},
      {"GET", "/api/v1/totals?limit=5", 400},
      {"GET", "/api/v1/scales?since=2024-03-21", 400},
      {"GET", "/api/v1/sales?scale=%ff%fe", 400},
  };
  for (const auto& c : cases) {
    auto answer = HttpRequest(api_->Port(), c.method, c.target);
    EXPECT_EQ(answer.Status, c.status) << c.method << ' ' << c.target;
    EXPECT_EQ(answer.Headers["content-type"], "application/json") << c.target;
    const json body = json::parse(answer.Body, nullptr, false);
    ASSERT_FALSE(body.is_discarded()) << answer.Body;
    EXPECT_TRUE(body["error"].is_string()) << answer.Body;
  }
  EXPECT_EQ(GetJson("/api/v1/sales?limit=1").size(), 1u);
}

// Request targets of every length are answered in JSON: past the request line's limit with 414,
// below it by the API's own checks.
TEST_F(HttpApiTest, AnOversizedRequestIsRefusedWithoutHarm) {
  // The target is the 20 characters of "/api/v1/sales?scale=" plus length. 7000 is still checked
  // by the API and fails as an IP with 400, while 8200 is already past the request-line limit and
  // gets 414.
  const struct {
    std::size_t length;
    int status;
  } cases[] = {{64 * 1024, 414}, {9000, 414}, {8200, 414}, {7000, 400}, {20, 400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    auto answer = HttpGet(api_->Port(), "/api/v1/sales?scale=" + std::string(c.length, 'x'));
    EXPECT_EQ(answer.Status, c.status);
    EXPECT_EQ(answer.Headers["content-type"], "application/json");
    const json body = json::parse(answer.Body, nullptr, false);
    ASSERT_FALSE(body.is_discarded()) << answer.Body;
    EXPECT_TRUE(body["error"].is_string()) << answer.Body;
  }
  EXPECT_EQ(GetJson("/healthz")["status"], "alive");
}

// Request heads of every size are answered in JSON: past the head's limits (16384 bytes, 100
// header fields) with 431, where the server would otherwise answer with a page of its own, and
// below them as usual. The server answers 431 itself only well past them.
TEST_F(HttpApiTest, AnOversizedRequestHeadIsRefusedInJson) {
  // The request line plus Host and Connection, so 98 added fields make 100 header fields
  // (answered) and 99 make 101 (431). One field of 16000 bytes stays under 16384, and one of 16400
  // goes over it.
  const std::string line = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  const struct {
    std::size_t fields, fieldLength;
    int status;
  } cases[] = {{1, 16000, 200}, {98, 150, 200}, {1, 16400, 431},
               {1, 40000, 431}, {99, 20, 431},  {3, 30000, 431}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.fields) + " x " + std::to_string(c.fieldLength));
    std::string head = line;
    for (std::size_t i = 0; i < c.fields; ++i) {
      head += "X-Field-" + std::to_string(i) + ": " + std::string(c.fieldLength, 'v') + "\r\n";
    }
    auto answer = HttpExchange(api_->Port(), head + "\r\n");
    EXPECT_EQ(answer.Status, c.status);
    EXPECT_EQ(answer.Headers["content-type"], "application/json");
    const json body = json::parse(answer.Body, nullptr, false);
    ASSERT_FALSE(body.is_discarded()) << answer.Body;
    // A 200 answer is the health object and must carry no error key.
    EXPECT_EQ(body.contains("error"), c.status != 200) << answer.Body;
  }
  EXPECT_EQ(GetJson("/healthz")["status"], "alive");
}

// A request line that comes in pieces, and connections that end before theirs is whole, hold up
// no one.
TEST_F(HttpApiTest, ARequestLineInPiecesIsAnsweredAndHalfLinesHoldUpNoOne) {
  // A bare loopback connection on which the test writes bytes itself, so a request line can be
  // sent in parts.
  const auto open = [&] {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(api_->Port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    return fd;
  };
  // slow sends part of a line and finishes it later. gone sends part of a line and closes.
  const int slow = open(), gone = open();
  ASSERT_EQ(send(slow, "GET /hea", 8, MSG_NOSIGNAL), 8);
  ASSERT_EQ(send(gone, "GET /api/v1/sca", 15, MSG_NOSIGNAL), 15);
  close(gone);
  // Both unfinished connections are still open or just closed while this request is answered.
  EXPECT_EQ(GetJson("/healthz")["status"], "alive") << "answered while two lines are unfinished";
  const std::string rest = "lthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(send(slow, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
  std::string raw;
  char buffer[4096];
  // Reads to end of stream. The request asked for Connection: close, so the server's close ends
  // the loop.
  for (ssize_t n; (n = recv(slow, buffer, sizeof buffer, 0)) > 0;) {
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  close(slow);
  EXPECT_EQ(raw.rfind("HTTP/1.1 200", 0), 0u) << raw;
  EXPECT_NE(raw.find("alive"), std::string::npos) << raw;
}

// The event stream over a store the test writes to, as the collector would.
class EventStreamTest : public ::testing::Test {
 protected:
  // Stores a one-sale report with the invoice as its delivery, then tells the hub the row id, as
  // the collector would. In a fresh database Store(n) makes row n.
  void Store(std::int16_t invoice) {
    const ReportResult r =
        writer_.StoreReport({{Sale(invoice, "127.0.0.2")}, "2024-03-20T10:00:00.000Z", invoice});
    hub_.SaleStored(r.SaleIds.back());
  }
  // The ids of the sale events in the text, in order.
  static std::vector<std::string> SaleIds(const std::string& text) {
    std::vector<std::string> ids;
    // Takes the value after each "id: " line, and keeps it only when the next line is "event:
    // sale". The published scale and error events are skipped this way.
    for (std::size_t at = 0; (at = text.find("id: ", at)) != std::string::npos; at += 4) {
      const auto end = text.find('\n', at);
      if (end == std::string::npos) break;  // the rest has not arrived yet
      // 13 is the length of the newline, "event: sale" and the newline after it.
      if (text.compare(end, 13, "\nevent: sale\n") == 0)
        ids.push_back(text.substr(at + 4, end - at - 4));
    }
    return ids;
  }
  // A predicate for ReadUntil that is true once n sale ids have arrived.
  static auto HasSales(std::size_t n) {
    return [n](const std::string& text) { return SaleIds(text).size() >= n; };
  }

  // Declaration order matters: the writer creates the file before the read-only reader opens it,
  // and hub_ exists before api_ takes its address.
  TempDir dir_;
  std::string db_ = dir_.File("sales.db");
  SqliteSaleStore writer_{db_};
  SqliteSaleStore reader_{db_, SqliteSaleStore::Options{.ReadOnly = true}};
  StatusBoard board_;
  EventHub hub_;
  HttpApi api_{HttpApi::Options{}, board_, reader_, &hub_};
};

// No Last-Event-ID, so sales 1 and 2, stored before the stream, are not sent. The first keepalive
// is awaited before storing, so sales 3 and 4 come after the stream started.
TEST_F(EventStreamTest, AStreamCarriesSalesStoredAfterItStartedWithTheirRowIds) {
  Store(1);
  Store(2);
  testing::HttpStream stream(api_.Port(), "/api/v1/events");
  ASSERT_TRUE(stream.ReadUntil([](const std::string& t) {
    return t.find(": keepalive") != std::string::npos;
  })) << stream.Text();
  EXPECT_NE(stream.Text().find("Content-Type: text/event-stream"), std::string::npos);
  Store(3);
  hub_.Publish("scale", R"({"ip":"127.0.0.2","state":"connected"})");
  Store(4);
  hub_.Publish("error", R"({"message":"the database refuses writes"})");
  ASSERT_TRUE(stream.ReadUntil([](const std::string& t) {
    return SaleIds(t).size() >= 2 && t.find("event: error") != std::string::npos;
  })) << stream.Text();
  EXPECT_EQ(SaleIds(stream.Text()), (std::vector<std::string>{"3", "4"}));
  EXPECT_NE(
      stream.Text().find("event: scale\ndata: {\"ip\":\"127.0.0.2\",\"state\":\"connected\"}\n\n"),
      std::string::npos);
  // A sale event's id line is the row id, and its data is the same JSON row the listing gives.
  EXPECT_NE(stream.Text().find("id: 3\nevent: sale\ndata: {\"id\":3,\"hall\":\"\",\"received_at\""),
            std::string::npos)
      << stream.Text();
}

// Open streams (a dashboard keeps one open all day) hold up no other request: each waits for the
// hub on its own connection's thread.
TEST_F(EventStreamTest, OtherRequestsAreAnsweredWhileStreamsAreOpen) {
  testing::HttpStream first(api_.Port(), "/api/v1/events");
  testing::HttpStream second(api_.Port(), "/api/v1/events");
  for (auto* stream : {&first, &second}) {
    ASSERT_TRUE(stream->ReadUntil([](const std::string& t) {
      return t.find(": keepalive") != std::string::npos;
    })) << stream->Text();
  }
  // Well below the streams' keepalive period, which is how long a shared thread would be held.
  const auto answer = HttpGet(api_.Port(), "/healthz", std::chrono::seconds(5));
  EXPECT_EQ(answer.Status, 200);
  Store(1);
  // The second stream still gets sales after a plain request was served beside it.
  EXPECT_TRUE(second.ReadUntil(HasSales(1))) << second.Text();
}

TEST_F(EventStreamTest, AReconnectWithTheLastEventIdGetsEverySaleStoredSince) {
  for (std::int16_t i = 1; i <= 5; ++i) Store(i);
  // Last-Event-ID 2 replays rows 3 to 5 from the store. Sale 6, stored later, follows them with no
  // gap and no repeat.
  testing::HttpStream stream(api_.Port(), "/api/v1/events", "Last-Event-ID: 2\r\n");
  ASSERT_TRUE(stream.ReadUntil(HasSales(3))) << stream.Text();
  Store(6);
  ASSERT_TRUE(stream.ReadUntil(HasSales(4))) << stream.Text();
  EXPECT_EQ(SaleIds(stream.Text()), (std::vector<std::string>{"3", "4", "5", "6"}));
}

TEST_F(EventStreamTest, AReconnectAfterManySalesGetsThemAllInPages) {
  // All 450 sales are one report, so the hub hears of only the last id. The replay from 0 must
  // still send rows 1 to 450 in order.
  Report many{{}, "2024-03-20T10:00:00.000Z", 1};
  for (std::int16_t i = 1; i <= 450; ++i) many.Sales.push_back(Sale(i, "127.0.0.2"));
  hub_.SaleStored(writer_.StoreReport(many).SaleIds.back());
  testing::HttpStream stream(api_.Port(), "/api/v1/events", "Last-Event-ID: 0\r\n");
  ASSERT_TRUE(stream.ReadUntil(HasSales(450))) << SaleIds(stream.Text()).size();
  const auto ids = SaleIds(stream.Text());
  for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], std::to_string(i + 1));
}

TEST_F(EventStreamTest, ABadLastEventIdIsRefused) {
  // An empty value, a sign, a fraction and a number too large for the id are each refused with
  // 400, naming the header.
  for (const char* id : {"x", "-1", "1.5", "99999999999999999999", ""}) {
    auto answer = HttpRequest(api_.Port(), "GET", "/api/v1/events", "",
                              std::string("Last-Event-ID: ") + id + "\r\n");
    EXPECT_EQ(answer.Status, 400) << id;
    EXPECT_NE(answer.Body.find("Last-Event-ID"), std::string::npos) << answer.Body;
  }
}

// slow never waits. quick drains its queue every hundredth publish. kQueueLimit + 1 publishes
// overflow slow's queue, so its Wait returns false, while quick still gets events.
TEST(EventHubTest, AClientThatCannotKeepUpIsDroppedAndOthersGoOn) {
  EventHub hub;
  const auto slow = hub.Subscribe();
  const auto quick = hub.Subscribe();
  std::string out;
  bool salesDue = false;
  for (std::size_t i = 0; i <= EventHub::kQueueLimit; ++i) {
    hub.Publish("scale", "{}");
    if (i % 100 == 0) {
      ASSERT_TRUE(hub.Wait(*quick, 0, out, salesDue));
    }
  }
  EXPECT_FALSE(hub.Wait(*slow, 0, out, salesDue));
  out.clear();
  EXPECT_TRUE(hub.Wait(*quick, 0, out, salesDue));
  EXPECT_NE(out.find("event: scale"), std::string::npos);
  // After Close, Wait returns false instead of running out its 1000.
  hub.Close();
  EXPECT_FALSE(hub.Wait(*quick, 1000, out, salesDue));
}

// GET passes without a token. Any other method needs exactly "Bearer " and the token: a shorter or
// longer token, or no scheme, gets 401 with WWW-Authenticate: Bearer.
TEST(HttpApiAuthTest, WithATokenEveryRequestButGetNeedsIt) {
  TempDir dir;
  SqliteSaleStore store(dir.File("sales.db"));
  StatusBoard board;
  HttpApi::Options options;
  options.Token = "s3cret";
  HttpApi api(options, board, store);
  const struct {
    std::string method, headers;
    int status;
  } cases[] = {
      {"GET", "", 200},
      {"POST", "", 401},
      {"POST", "Authorization: Bearer wrong\r\n", 401},
      {"POST", "Authorization: Bearer s3cre\r\n", 401},
      {"POST", "Authorization: Bearer s3cretx\r\n", 401},
      {"POST", "Authorization: s3cret\r\n", 401},
      {"DELETE", "", 401},
      {"POST", "Authorization: Bearer s3cret\r\n", 405},  // let through, to what it asks for
  };
  for (const auto& c : cases) {
    auto answer = HttpRequest(api.Port(), c.method, "/api/v1/totals", "", c.headers);
    EXPECT_EQ(answer.Status, c.status) << c.method << ' ' << c.headers;
    if (c.status == 401) {
      EXPECT_EQ(answer.Headers["www-authenticate"], "Bearer");
    }
  }
}

// A port already bound by the first server, and a host name in place of an address, both make the
// constructor throw.
TEST(HttpApiStartTest, AnAddressThatCannotBeBoundIsReported) {
  TempDir dir;
  SqliteSaleStore store(dir.File("sales.db"));
  StatusBoard board;
  HttpApi first(HttpApi::Options{}, board, store);
  HttpApi::Options taken;
  taken.Port = first.Port();
  EXPECT_THROW(HttpApi(taken, board, store), std::runtime_error);
  HttpApi::Options byName;
  byName.Address = "localhost";  // the command turns names into addresses, not the server
  EXPECT_THROW(HttpApi(byName, board, store), std::runtime_error);
}

}  // namespace
}  // namespace scalelink::hall
