// POST /api/v1/scales/{ip}/call end to end: a collector with simulated scales on their own
// threads, its HTTP API asked from other threads while this thread runs the control's loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>
#include <vector>

#include "hall/collector.h"
#include "hall/http_api.h"
#include "hall/http_client.h"
#include "hall/member_calls.h"
#include "hall/sqlite_store.h"
#include "hall/temp_dir.h"
#include "link/command_table.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/tcp_socket.h"
#include "sim/faults.h"
#include "sim/simulated_scale.h"

namespace scalelink::hall {
namespace {

using nlohmann::json;
using testing::HttpAnswer;
using testing::HttpRequest;

class MemberCallTest : public ::testing::Test {
 protected:
  void Start(std::size_t queueLimit = MemberCalls::kDefaultQueueLimit, std::string token = "",
             std::int64_t answerWaitMs = 4000, std::int64_t activationMs = 60000) {
    collector = std::make_unique<Collector>(
        store, [](const std::string&) {},
        Collector::Options{
            .Lan = {.AnswerWaitMs = answerWaitMs, .ActivationIntervalMs = activationMs}});
    collector->ListenLan(0);
    calls = std::make_unique<MemberCalls>(
        collector->Link(), queueLimit,
        [this](const std::string& ip, const std::string& member, int err,
               const std::string& error) { collector->CallMade(ip, member, err, error); });
    HttpApi::Options options;
    options.Token = std::move(token);
    api = std::make_unique<HttpApi>(options, board, reader, nullptr, calls.get(),
                                    [this](const std::vector<Product>& products) {
                                      collector->Prices().ImportCatalogue(products);
                                    });
  }
  bool Connected(const std::string& ip) {
    const std::optional<engine::ScaleState> scale = collector->Engine().Scale(ip);
    return scale && scale->Connected;
  }
  // A simulated scale; faults, when given, hold from before it connects.
  sim::SimulatedScale& AddScale(const std::string& ip,
                                std::optional<std::pair<std::uint8_t, sim::Faults>> faults = {}) {
    sim::ScaleOptions options;
    options.LocalAddress = ip;
    options.Port = collector->Engine().Port();
    options.ConnectAtStart = false;
    scales.push_back(std::make_unique<sim::SimulatedScale>(options));
    if (faults) scales.back()->SetCommandFaults(faults->first, faults->second);
    scales.back()->Connect();
    EXPECT_TRUE(RunUntil([&] { return Connected(ip); }));
    return *scales.back();
  }
  // A peer on this thread that connects and never answers anything.
  platform::TcpSocket& AddSilentPeer(const std::string& ip) {
    silent.push_back(std::make_unique<platform::TcpSocket>());
    silent.back()->SetLocalAddress(ip);
    silent.back()->Connect("127.0.0.1", collector->Engine().Port());
    EXPECT_TRUE(RunUntil([&] { return Connected(ip); }));
    return *silent.back();
  }
  bool RunUntil(const std::function<bool()>& done, std::int64_t ms = 15000) {
    return platform::EventLoop::Current().RunUntil(done, platform::NowMs() + ms);
  }
  // A request from another thread, answered while this thread runs the control's loop.
  std::future<HttpAnswer> Post(const std::string& ip, const std::string& body,
                               const std::string& headers = "") {
    const std::uint16_t port = api->Port();
    return std::async(std::launch::async, [=] {
      return HttpRequest(port, "POST", "/api/v1/scales/" + ip + "/call", body, headers);
    });
  }
  HttpAnswer Answered(std::future<HttpAnswer> pending) {
    EXPECT_TRUE(RunUntil(
        [&] { return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    return pending.get();
  }
  HttpAnswer Call(const std::string& ip, const std::string& body, const std::string& headers = "") {
    return Answered(Post(ip, body, headers));
  }
  // PUT /api/v1/products, answered while this thread runs the control's loop.
  HttpAnswer PutList(const std::string& body, const std::string& contentType,
                     const std::string& headers = "", const std::string& target = "") {
    const std::uint16_t port = api->Port();
    const std::string head =
        (contentType.empty() ? "" : "Content-Type: " + contentType + "\r\n") + headers;
    return Answered(std::async(std::launch::async, [=] {
      return HttpRequest(port, "PUT", target.empty() ? "/api/v1/products" : target, body, head);
    }));
  }
  // The collector has brought the scale its list: written memories counted since the import.
  bool InSync(const std::string& ip, std::int64_t written) {
    for (const ScaleSyncStatus& s : collector->Status().PriceLists) {
      if (s.IP == ip) return s.Connected && s.State == "in-sync" && s.Written == written;
    }
    return false;
  }

  testing::TempDir dir;
  SqliteSaleStore store{dir.File("sales.db")};
  SqliteSaleStore reader{dir.File("sales.db"), SqliteSaleStore::Options{.ReadOnly = true}};
  StatusBoard board;
  std::unique_ptr<Collector> collector;
  std::unique_ptr<MemberCalls> calls;
  std::unique_ptr<HttpApi> api;
  std::vector<std::unique_ptr<sim::SimulatedScale>> scales;
  std::vector<std::unique_ptr<platform::TcpSocket>> silent;
};

TEST_F(MemberCallTest, AMemberByNameOrDispidReachesTheScaleOfThePath) {
  Start();
  AddScale("127.0.0.2").SetWeight(1193046);
  AddScale("127.0.0.3").SetWeight(5);
  const json expected = json::parse(
      R"({"result":true,"ErrNumber":0,"answers":{"1":{"type":"double","value":1193046}}})");
  for (const char* body : {R"({"member":"ReadWeight","args":[]})", R"({"member":"readweight"})",
                           R"({"dispid":1610809389,"args":[]})"}) {
    const HttpAnswer answer = Call("127.0.0.2", body);
    ASSERT_EQ(answer.Status, 200) << body << ": " << answer.Body;
    EXPECT_EQ(json::parse(answer.Body), expected) << body;
  }
  const HttpAnswer other = Call("127.0.0.3", R"({"member":"ReadWeight"})");
  EXPECT_EQ(json::parse(other.Body)["answers"]["1"]["value"], 5);

  // The arguments are the other parameters in order, converted as the shell converts them: the
  // shop texts before IPStr, and a product memory written then read back.
  ASSERT_EQ(
      Call("127.0.0.3", R"({"member":"WriteDirectMemory","args":[7,0,"Apples",4500,0,0,true]})")
          .Status,
      200);
  EXPECT_EQ(scales[1]->State().Memories[7].UnitPrice, 4500u);
  EXPECT_TRUE(scales[0]->State().Memories[7].UnitPrice == 0u);
  const json read =
      json::parse(Call("127.0.0.3", R"({"member":"ReadDirectMemory","args":[7]})").Body);
  EXPECT_EQ(read["result"], true) << read;
  EXPECT_FALSE(read["answers"].empty()) << read;

  // A by-reference argument comes back as the member left it; a member that sends nothing
  // answers false without an error.
  const json access =
      json::parse(Call("127.0.0.3", R"({"member":"WriteAccessCode","args":[1,0,1,0,1,0]})").Body);
  EXPECT_EQ(access, json::parse(R"({"result":true,"ErrNumber":0,"answers":{},"byref":0})"));
  const std::size_t sent = scales[1]->Requests().size();
  EXPECT_EQ(json::parse(Call("127.0.0.3", R"({"member":"ActivateScale2","args":[true]})").Body),
            json::parse(R"({"result":false,"ErrNumber":0,"answers":{}})"));
  EXPECT_EQ(scales[1]->Requests().size(), sent);

  // A scale that is not connected: the call runs and says so, as the control does.
  const json absent = json::parse(Call("127.0.0.9", R"({"member":"ReadWeight"})").Body);
  EXPECT_EQ(absent["result"], false);
  EXPECT_NE(absent["ErrNumber"], 0);
}

TEST_F(MemberCallTest, MembersAddressingNoScaleAndBadCallsAreRefused) {
  Start();
  AddScale("127.0.0.2");
  const struct {
    std::string ip, body;
    int status;
    std::string says;
  } cases[] = {
      {"127.0.0.2", R"({"member":"OpenConnection","args":[5002]})", 403, "addresses no scale"},
      {"127.0.0.2", R"({"member":"ActiveTimer"})", 403, "addresses no scale"},
      {"127.0.0.2", R"({"member":"DeActiveTimer"})", 403, "addresses no scale"},
      {"127.0.0.2", R"({"member":"ConnectionType","args":[1]})", 403, "addresses no scale"},
      {"127.0.0.2", R"({"member":"ErrNumber"})", 403, "addresses no scale"},
      {"127.0.0.2", R"({"dispid":1610809414})", 403, "addresses no scale"},
      {"127.0.0.2", R"({"member":"NoSuchThing"})", 400, "doesn't support"},
      {"127.0.0.2", R"({"dispid":7})", 400, "doesn't support"},
      {"127.0.0.2", R"({"member":"ReadWeight","args":[1]})", 400, "arguments"},
      {"127.0.0.2", R"({"member":"ReadDirectMemory","args":["seven"]})", 400, "Type mismatch"},
      {"127.0.0.2", R"({"member":"ReadDirectMemory","args":[70000]})", 400, "Overflow"},
      {"127.0.0.2", R"({"member":"ReadWeight","args":[null]})", 400, "every arg"},
      {"127.0.0.2", R"({"member":"ReadWeight","dispid":1610809389})", 400, "one of the two"},
      {"127.0.0.2", R"({"args":[]})", 400, "one of the two"},
      {"127.0.0.2", R"({"member":"ReadWeight","extra":1})", 400, "unknown key"},
      {"127.0.0.2", R"(["ReadWeight"])", 400, "JSON object"},
      {"127.0.0.2", R"({"member":"ReadWeight")", 400, "JSON object"},
      {"127.0.0.2", "", 400, "JSON object"},
      {"127.0.0.2", R"({"member":"ReadWeight","args":)" + std::string(9000, ' ') + "[]}", 413,
       "longer"},
      {"not-an-ip", R"({"member":"ReadWeight"})", 404, "IP address"},
  };
  for (const auto& c : cases) {
    const HttpAnswer answer = Call(c.ip, c.body);
    EXPECT_EQ(answer.Status, c.status) << c.body << ": " << answer.Body;
    EXPECT_NE(json::parse(answer.Body)["error"].get<std::string>().find(c.says), std::string::npos)
        << c.body << ": " << answer.Body;
  }
  EXPECT_EQ(HttpRequest(api->Port(), "GET", "/api/v1/scales/127.0.0.2/call").Status, 405);
  // Refusals never reached the scale: the next call is answered as usual.
  EXPECT_EQ(Call("127.0.0.2", R"({"member":"ReadWeight"})").Status, 200);
}

// Each scale's calls wait their turn in a bounded queue of its own: a call beyond it is told to
// come back later at once, while a call to another scale is answered at once, and status is
// served meanwhile.
TEST_F(MemberCallTest, AScalesFullQueueIsRefusedWithRetryAfterWhileOtherScalesAreCalled) {
  Start(2, "", 2600);
  AddScale("127.0.0.2").SetFaults(sim::Faults{.Silent = true});
  AddScale("127.0.0.3").SetWeight(77);
  // This thread runs the loop; the clients run on threads of their own.
  const std::uint16_t port = api->Port();
  auto clients = std::async(std::launch::async, [&] {
    auto silent = Post("127.0.0.2", R"({"member":"ReadWeight"})");
    auto behind = Post("127.0.0.2", R"({"member":"ReadWeight"})");
    EXPECT_TRUE(calls->WaitQueued(2, std::chrono::seconds(10)));
    // The silent scale holds its own calls; a third to it is refused at once, one to the
    // other scale is answered, and status is served.
    const auto start = std::chrono::steady_clock::now();
    HttpAnswer full =
        HttpRequest(port, "POST", "/api/v1/scales/127.0.0.2/call", R"({"member":"ReadWeight"})");
    EXPECT_EQ(full.Status, 503) << full.Body;
    EXPECT_FALSE(full.Headers["retry-after"].empty());
    HttpAnswer other =
        HttpRequest(port, "POST", "/api/v1/scales/127.0.0.3/call", R"({"member":"ReadWeight"})");
    EXPECT_EQ(testing::HttpGet(port, "/api/v1/scales").Status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(calls->Queued(), 2u) << "the silent scale's calls were still waiting";
    return std::make_tuple(silent.get(), behind.get(), other);
  });
  ASSERT_TRUE(RunUntil(
      [&] { return clients.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  const auto [silent, behind, other] = clients.get();
  for (const HttpAnswer& unanswered : {silent, behind}) {
    const json body = json::parse(unanswered.Body);
    EXPECT_EQ(body["result"], false) << body;
    EXPECT_EQ(body["ErrNumber"], 3) << body;  // no answer in time
  }
  const json answered = json::parse(other.Body);
  EXPECT_EQ(answered["result"], true);
  EXPECT_EQ(answered["answers"]["1"]["value"], 77);
  EXPECT_EQ(scales[0]->Requests().size(), 2u);  // the refused call never reached the scale

  // What the calls told of the scales, and the calls counted by member and ErrNumber.
  board.Publish(collector->Status());
  const json status = json::parse(testing::HttpGet(api->Port(), "/api/v1/scales").Body);
  ASSERT_EQ(status.size(), 2u);
  EXPECT_NE(status[0]["last_error"].get<std::string>().find("ReadWeight: ErrNumber 3"),
            std::string::npos)
      << status;
  EXPECT_TRUE(status[1]["last_error"].is_null()) << status;
  EXPECT_GE(status[1]["last_seen"].get<std::string>(),
            status[1]["connected_since"].get<std::string>());
  const std::string metrics = testing::HttpGet(api->Port(), "/metrics").Body;
  for (const char* line : {"scalelink_commands_total{member=\"ReadWeight\",err=\"3\"} 2\n",
                           "scalelink_commands_total{member=\"ReadWeight\",err=\"0\"} 1\n",
                           "scalelink_command_duration_seconds_bucket{le=\"2.5\"} 1\n",
                           "scalelink_command_duration_seconds_bucket{le=\"+Inf\"} 3\n",
                           "scalelink_command_duration_seconds_count 3\n"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line << metrics;
  }
}

// A peer that connects and never answers holds up only the calls to itself: of ten calls made
// at once, those to a healthy scale are all answered while the silent one's first call still
// waits for its answer; the silent one's end with ErrNumber 3 once their answer waits are over.
TEST_F(MemberCallTest, ASilentScaleHoldsUpOnlyItsOwnCalls) {
  Start(MemberCalls::kDefaultQueueLimit, "", 2000);
  AddSilentPeer("127.0.0.9");
  AddScale("127.0.0.2").SetWeight(42);
  std::vector<std::future<HttpAnswer>> toSilent, toHealthy;
  for (int i = 0; i < 10; ++i) {
    (i % 5 == 0 ? toSilent : toHealthy)
        .push_back(Post(i % 5 == 0 ? "127.0.0.9" : "127.0.0.2", R"({"member":"ReadWeight"})"));
  }
  const auto ready = [](const std::future<HttpAnswer>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  };
  ASSERT_TRUE(RunUntil([&] { return std::all_of(toHealthy.begin(), toHealthy.end(), ready); }));
  EXPECT_FALSE(std::any_of(toSilent.begin(), toSilent.end(), ready))
      << "a healthy scale's calls waited for the silent one";
  for (auto& f : toHealthy) {
    const json body = json::parse(f.get().Body);
    EXPECT_EQ(body["result"], true) << body;
    EXPECT_EQ(body["ErrNumber"], 0) << body;
    EXPECT_EQ(body["answers"]["1"]["value"], 42) << body;
  }
  ASSERT_TRUE(RunUntil([&] { return std::all_of(toSilent.begin(), toSilent.end(), ready); }));
  for (auto& f : toSilent) {
    const json body = json::parse(f.get().Body);
    EXPECT_EQ(body["result"], false) << body;
    EXPECT_EQ(body["ErrNumber"], 3) << body;
    EXPECT_EQ(body["answers"], json::object()) << body;
  }
}

// A call that fails shows only its own answer slots: none, after another scale's call filled
// some, whether the scale refused it or its arguments were out of range and nothing was sent.
TEST_F(MemberCallTest, AFailedCallNeverShowsAnotherCallsAnswers) {
  Start();
  AddScale("127.0.0.2");
  AddScale("127.0.0.3")
      .SetCommandFaults(link::Command::ReadDirectMemory, sim::Faults{.Refuse = true});
  const struct {
    std::string body;
    int err;
  } cases[] = {
      {R"({"member":"ReadDirectMemory","args":[7]})", 6},    // refused by the scale
      {R"({"member":"ReadDirectMemory","args":[771]})", 5},  // no such memory: not sent
  };
  for (const auto& c : cases) {
    const json info = json::parse(Call("127.0.0.2", R"({"member":"ReadScaleInfo"})").Body);
    ASSERT_EQ(info["result"], true) << info;
    ASSERT_FALSE(info["answers"].empty()) << info;
    const json failed = json::parse(Call("127.0.0.3", c.body).Body);
    EXPECT_EQ(failed["result"], false) << c.body << failed;
    EXPECT_EQ(failed["ErrNumber"], c.err) << c.body << failed;
    EXPECT_EQ(failed["answers"], json::object()) << c.body << failed;
  }
}

// Activation runs beside the calls: with scales asked again and again (one never acknowledges),
// no call is ever refused for a pending pass; each is answered once its scale's session is free.
TEST_F(MemberCallTest, CallsAreNeverRefusedForActivation) {
  Start(MemberCalls::kDefaultQueueLimit, "", 300, 5);
  AddScale("127.0.0.2").SetWeight(5);
  AddScale("127.0.0.3", {{link::Command::ActivateScale, sim::Faults{.Silent = true}}});
  // Activations reach both scales meanwhile.
  ASSERT_TRUE(RunUntil([&] {
    const auto asked = [](sim::SimulatedScale& scale) {
      std::size_t n = 0;
      for (const std::string& r : scale.Requests()) {
        n += r.size() > 2 && static_cast<std::uint8_t>(r[2]) == link::Command::ActivateScale;
      }
      return n;
    };
    return asked(*scales[0]) >= 1 && asked(*scales[1]) >= 3;
  }));
  for (int round = 0; round < 10; ++round) {
    for (const char* ip : {"127.0.0.2", "127.0.0.3"}) {
      const json body = json::parse(Call(ip, R"({"member":"ReadWeight"})").Body);
      EXPECT_EQ(body["ErrNumber"], 0) << ip << body;
      EXPECT_EQ(body["result"], true) << ip << body;
    }
  }
}

TEST_F(MemberCallTest, WithATokenACallNeedsIt) {
  Start(MemberCalls::kDefaultQueueLimit, "s3cret");
  AddScale("127.0.0.2");
  const std::string body = R"({"member":"ReadWeight"})";
  EXPECT_EQ(Call("127.0.0.2", body).Status, 401);
  EXPECT_EQ(Call("127.0.0.2", body, "Authorization: Bearer nope\r\n").Status, 401);
  EXPECT_TRUE(scales[0]->Requests().empty());
  EXPECT_EQ(Call("127.0.0.2", body, "Authorization: Bearer s3cret\r\n").Status, 200);
}

// A stopping collector answers the calls still waiting instead of leaving their askers hanging.
TEST_F(MemberCallTest, CallsStillWaitingWhenTheServiceStopsAreAnswered) {
  Start();
  AddScale("127.0.0.2");
  // This thread does not run the loop: the call waits in the queue.
  auto waiting = Post("127.0.0.2", R"({"member":"ReadWeight"})");
  ASSERT_TRUE(calls->WaitQueued(1, std::chrono::seconds(10)));
  calls->Close();
  const HttpAnswer answer = waiting.get();
  EXPECT_EQ(answer.Status, 503) << answer.Body;
  EXPECT_EQ(Call("127.0.0.2", R"({"member":"ReadWeight"})").Status, 503);
  api.reset();  // joins every connection's thread: none is left waiting
}

// A call under way on a silent scale's session when the service stops is answered at once too,
// not left to wait out its scale.
TEST_F(MemberCallTest, ACallUnderWayWhenTheServiceStopsIsAnswered) {
  Start();
  AddSilentPeer("127.0.0.9");
  auto running = Post("127.0.0.9", R"({"member":"ReadWeight"})");
  ASSERT_TRUE(RunUntil([&] {
    const std::optional<engine::ScaleState> scale = collector->Engine().Scale("127.0.0.9");
    return scale && scale->Queued == 1;
  }));
  calls->Close();
  const HttpAnswer answer = running.get();
  EXPECT_EQ(answer.Status, 503) << answer.Body;
  api.reset();
}

// A price list PUT as CSV replaces the hall's list and the running collector brings it onto the
// scale; one PUT as JSON replaces it whole again, and only what changed is written.
TEST_F(MemberCallTest, APriceListPutAsCsvOrJsonReachesTheScale) {
  Start();
  sim::SimulatedScale& scale = AddScale("127.0.0.2");
  const std::string seen = "\xD8\xB3";  // a letter every scale shows
  std::vector<Product> list;
  for (int m = 0; m <= kLastMemory; ++m) {
    list.push_back({m, seen + std::to_string(m), 1000 + m, m % 2, std::nullopt, std::nullopt, {}});
  }
  std::string csv = "memory,name,price,type\r\n";
  for (const Product& p : list) {
    csv += std::to_string(p.Memory) + "," + p.Name + "," + std::to_string(p.Price) + "," +
           (p.Type ? "count" : "weight") + "\r\n";
  }
  ASSERT_GT(csv.size(), kMaxBodyBytes) << "a whole list is larger than any other body";
  HttpAnswer answer = PutList(csv, "text/csv; charset=utf-8");
  ASSERT_EQ(answer.Status, 200) << answer.Body;
  EXPECT_EQ(json::parse(answer.Body)["imported"], kLastMemory + 1);
  EXPECT_EQ(store.Catalogue(), list);
  ASSERT_TRUE(RunUntil([&] { return InSync("127.0.0.2", kLastMemory + 1); }, 60000));
  const auto holds = [&](const Product& p) {
    return scale.State().Memories[static_cast<std::size_t>(p.Memory)] ==
           sim::Product(p.Name, static_cast<std::uint32_t>(p.Price),
                        static_cast<std::uint8_t>(p.Type));
  };
  for (const Product& p : list) EXPECT_TRUE(holds(p)) << "memory " << p.Memory;

  // As JSON: three new prices, two memories gone (cleared on the scale).
  for (int m : {5, 300, 770}) list[static_cast<std::size_t>(m)].Price += 7;
  list.erase(list.begin() + 10, list.begin() + 12);
  json items = json::array();
  for (const Product& p : list) {
    items.push_back({{"memory", p.Memory}, {"name", p.Name}, {"price", p.Price}, {"type", p.Type}});
  }
  answer = PutList(items.dump(), "Application/JSON");
  ASSERT_EQ(answer.Status, 200) << answer.Body;
  EXPECT_EQ(store.Catalogue(), list);
  ASSERT_TRUE(RunUntil([&] { return InSync("127.0.0.2", 5); }, 60000));
  for (int m : {5, 300, 770})
    EXPECT_TRUE(holds(list[static_cast<std::size_t>(m) - (m > 10 ? 2 : 0)]));
  EXPECT_EQ(scale.State().Memories[10].RecordType, 0);
  EXPECT_EQ(scale.State().Memories[11].RecordType, 0);
}

// A file with bad lines is refused with every one of them listed, and nothing changes; so is
// anything but a price list within its bounds, and without the token when there is one.
TEST_F(MemberCallTest, APriceListThatCannotBeTakenChangesNothing) {
  Start(MemberCalls::kDefaultQueueLimit, "s3cret");
  const std::string auth = "Authorization: Bearer s3cret\r\n";
  const std::string good = "memory,name,price,type\n1,\xD8\xB3,100,weight\n";
  ASSERT_EQ(PutList(good, "text/csv", auth).Status, 200);
  const std::vector<Product> before = store.Catalogue();
  ASSERT_EQ(before.size(), 1u);

  const std::string bad =
      "memory,name,price,type\n"
      "1,\xD8\xB3,100,weight\n"
      "771,\xD8\xB3,100,weight\n"       // no such memory
      "2,Apples,100,weight\n"           // letters no scale shows
      "3,\xD8\xB3,100000,count\n"       // price out of range
      "1,\xD8\xB3\xD8\xB3,5,weight\n";  // memory 1 again
  HttpAnswer refused = PutList(bad, "text/csv", auth);
  ASSERT_EQ(refused.Status, 422) << refused.Body;
  const auto lists = [&](const std::string& start) {
    const json problems = json::parse(refused.Body)["problems"];
    return std::any_of(problems.begin(), problems.end(),
                       [&](const json& p) { return p.get<std::string>().starts_with(start); });
  };
  EXPECT_EQ(json::parse(refused.Body)["problems"].size(), 4u) << refused.Body;
  for (const char* says : {"line 3: memory", "line 4: name", "line 5: price", "memory 1 "})
    EXPECT_TRUE(lists(says)) << says << ": " << refused.Body;
  refused = PutList(R"([{"memory":1,"name":"x","price":1,"type":"weight"},{"memory":2}])",
                    "application/json", auth);
  EXPECT_EQ(refused.Status, 422) << refused.Body;
  for (const char* says : {"item 1: name \"x\" has characters", "item 2: no \"price\""})
    EXPECT_TRUE(lists(says)) << says << ": " << refused.Body;

  const struct {
    std::string contentType, body, headers, target;
    int status;
  } cases[] = {
      {"text/csv", good, "", "", 401},
      {"text/csv", good, "Authorization: Bearer nope\r\n", "", 401},
      {"", good, auth, "", 415},
      {"text/plain", good, auth, "", 415},
      {"text/csv-ish", good, auth, "", 415},
      {"text/csv", std::string(kMaxCatalogueBytes + 1, '1'), auth, "", 413},
      {"text/csv", good, auth, "/api/v1/products?dry=1", 400},
      {"text/csv", "", auth, "", 422},
  };
  for (const auto& c : cases) {
    const HttpAnswer answer = PutList(c.body, c.contentType, c.headers, c.target);
    EXPECT_EQ(answer.Status, c.status) << c.contentType << ' ' << c.headers << answer.Body;
    EXPECT_TRUE(json::parse(answer.Body)["error"].is_string()) << answer.Body;
  }
  EXPECT_EQ(HttpRequest(api->Port(), "GET", "/api/v1/products").Status, 405);
  EXPECT_EQ(HttpRequest(api->Port(), "POST", "/api/v1/products", good, auth).Status, 405);
  EXPECT_EQ(store.Catalogue(), before);
}

}  // namespace
}  // namespace scalelink::hall
