#pragma once
// An engine listening on loopback, with what its subscribers heard kept in order; simulated
// scales on threads of their own, and raw peers on the test's thread where a scale must
// misbehave in ways the simulation does not.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "link/command_table.h"
#include "link/frame.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/tcp_socket.h"
#include "sales/sale_records.h"
#include "sim/simulated_scale.h"

namespace scalelink::engine::test {

inline Request ReadWeight() {
  return Request{link::ReadWeight, {}};
}

// A scale played by a socket on the test thread. Its answerer sees each arrival and returns the
// bytes to send back (nothing: stay silent).
class Peer {
 public:
  using Answerer = std::function<std::string(const std::string& request)>;

  Peer(const std::string& ip, std::uint16_t port, Answerer answerer = nullptr)
      : answerer_(std::move(answerer)) {
    socket_.SetLocalAddress(ip);
    socket_.OnDataArrival([this](std::size_t) {
      std::string request = socket_.GetData();
      requests.push_back(request);
      if (!answerer_) return;
      const std::string answer = answerer_(request);
      if (!answer.empty()) socket_.SendData(answer);
    });
    socket_.OnClose([this] { closed = true; });
    socket_.Connect("127.0.0.1", port);
  }
  void Send(const std::string& bytes) { socket_.SendData(bytes); }
  void Close() { socket_.Close(); }
  bool Connected() const { return socket_.State() == platform::SocketState::Connected; }

  std::vector<std::string> requests;  // as they arrived, one entry per arrival
  bool closed = false;                // the engine ended the connection

 private:
  platform::TcpSocket socket_;
  Answerer answerer_;
};

// Results of submitted requests, by the order they were submitted, and the order they came in.
struct Results {
  std::vector<std::optional<Result>> byRequest;
  std::vector<std::size_t> order;

  Engine::Done Next() {
    const std::size_t k = byRequest.size();
    byRequest.emplace_back();
    return [this, k](const Result& r) {
      byRequest[k] = r;
      order.push_back(k);
    };
  }
  bool All() const {
    for (const auto& r : byRequest) {
      if (!r) return false;
    }
    return true;
  }
  Status Of(std::size_t k) const { return byRequest.at(k).value().Outcome; }
};

class EngineTest : public ::testing::Test {
 protected:
  void TearDown() override {
    peers.clear();
    scales.clear();
    engine.reset();
  }

  void Start(Engine::Options options = {}) {
    Make(options);
    engine->Listen(0);
    port = engine->Port();
    ASSERT_NE(port, 0);
  }

  // An engine whose subscribers keep what they heard, not listening.
  void Make(Engine::Options options = {}) {
    engine = std::make_unique<Engine>(options);
    engine->OnSaleReport([this](const SaleReport& r) {
      reports.push_back(r);
      events.push_back("report " + r.IP);
    });
    engine->OnScaleUp([this](const ScaleUp& e) {
      ups.push_back(e);
      events.push_back("up " + e.IP + " #" + std::to_string(e.Connection));
    });
    engine->OnScaleDown([this](const ScaleDown& e) {
      downs.push_back(e);
      events.push_back("down " + e.IP + " #" + std::to_string(e.Connection));
    });
    engine->OnActivation([this](const ActivationOutcome& e) {
      activations.push_back(e);
      events.push_back("activation " + e.IP + " " + std::string(StatusName(e.Outcome)));
    });
    engine->OnNotice([this](const Notice& n) { notices.push_back(n); });
  }

  // Lets the loop run until pred holds; false after a generous real-time bound.
  static bool RunUntil(const std::function<bool()>& pred, std::int64_t ms = 10000) {
    return platform::EventLoop::Current().RunUntil(pred, platform::NowMs() + ms);
  }

  bool ConnectedNow(const std::string& ip) const {
    const std::optional<ScaleState> s = engine->Scale(ip);
    return s && s->Connected;
  }

  // A simulated scale from ip, connected once the engine has taken it in.
  sim::SimulatedScale& AddScale(const std::string& ip) {
    const std::size_t before = ups.size();
    scales.push_back(
        std::make_unique<sim::SimulatedScale>(sim::ScaleOptions{.LocalAddress = ip, .Port = port}));
    EXPECT_TRUE(RunUntil([&] { return ups.size() > before && ConnectedNow(ip); })) << ip;
    return *scales.back();
  }

  Peer& AddPeer(const std::string& ip, Peer::Answerer answerer = nullptr) {
    const std::size_t before = ups.size();
    peers.push_back(std::make_unique<Peer>(ip, port, std::move(answerer)));
    Peer& peer = *peers.back();
    EXPECT_TRUE(RunUntil([&] { return ups.size() > before && peer.Connected(); })) << ip;
    return *peers.back();
  }

  std::size_t NoticesOf(Notice::Kind kind) const {
    std::size_t n = 0;
    for (const Notice& notice : notices) n += notice.What == kind;
    return n;
  }

  std::unique_ptr<Engine> engine;
  std::uint16_t port = 0;
  std::vector<std::unique_ptr<sim::SimulatedScale>> scales;
  std::vector<std::unique_ptr<Peer>> peers;

  std::vector<SaleReport> reports;
  std::vector<ScaleUp> ups;
  std::vector<ScaleDown> downs;
  std::vector<ActivationOutcome> activations;
  std::vector<Notice> notices;
  std::vector<std::string> events;  // ups, downs, reports and activations, in the order heard
};

}  // namespace scalelink::engine::test
