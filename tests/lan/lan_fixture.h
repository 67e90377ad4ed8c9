#pragma once
// A control listening on loopback and scales played by plain sockets on the test's own thread,
// so every exchange is deterministic and a virtual clock can run long timeouts instantly.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "control/recording_host.h"
#include "control/scale_control.h"
#include "link/link_state.h"
#include "link/scale_frames.h"
#include "platform/clock.h"
#include "platform/container.h"
#include "platform/event_loop.h"
#include "platform/tcp_socket.h"

namespace scalelink::testing {

using link::testkit::Bytes;
using link::testkit::ScaleFrame;

// A scale on the test thread. Its answer function sees each request and returns the bytes to
// send back (nothing: stay silent).
class FakeScale {
 public:
  using Answerer = std::function<std::string(const std::string& request)>;

  FakeScale(const std::string& ip, std::uint16_t port, Answerer answerer = nullptr)
      : answerer_(std::move(answerer)) {
    socket_.SetLocalAddress(ip);
    socket_.OnDataArrival([this](std::size_t) {
      std::string request = socket_.GetData();
      requests.push_back(request);
      if (!answerer_) return;
      std::string answer = answerer_(request);
      if (!answer.empty()) socket_.SendData(answer);
    });
    socket_.Connect("127.0.0.1", port);
  }
  void SetAnswerer(Answerer answerer) { answerer_ = std::move(answerer); }
  void Send(const std::string& bytes) { socket_.SendData(bytes); }
  void Close() { socket_.Close(); }
  platform::TcpSocket& Socket() { return socket_; }

  std::vector<std::string> requests;

 private:
  platform::TcpSocket socket_;
  Answerer answerer_;
};

// The weight answer of a scale: code 36, three weight bytes and a spare one.
inline std::string WeightAnswer(std::uint8_t hi, std::uint8_t mid, std::uint8_t lo) {
  return ScaleFrame(36, {hi, mid, lo, 0});
}

inline std::string Ack() {
  return ScaleFrame(170, {});
}

// One encoded sale record: the worked example (memory 298, 09:30, 1391/03/14, invoice 332,
// price 66036, weight 1000, sold by weight), with the memory's low byte replaced by `memory`.
inline std::vector<std::uint8_t> SaleRecordBytes(std::uint8_t memory = 42) {
  return {memory, 121, 53, 78, 149, 76, 1, 244, 3, 232};
}

inline std::string SaleReport(int sales, std::uint8_t repeat = 0, std::uint8_t firstMemory = 42) {
  std::vector<std::uint8_t> payload;
  for (int s = 0; s < sales; ++s) {
    auto record = SaleRecordBytes(static_cast<std::uint8_t>(firstMemory + s));
    payload.insert(payload.end(), record.begin(), record.end());
  }
  return ScaleFrame(20, payload, repeat);
}

class LanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    control = std::make_unique<ZelvorScaleOCX3>(&host);
    control->ConnectionType(LAN);
    control->OpenConnection(0);
    port = control->ListeningPort();
  }
  void TearDown() override {
    scales.clear();
    control.reset();
  }

  // Runs events until pred holds; fails the test after a real-time bound.
  bool RunUntil(const std::function<bool()>& pred, std::int64_t ms = 5000) {
    return platform::EventLoop::Current().RunUntil(pred, platform::NowMs() + ms);
  }

  FakeScale& Connect(const std::string& ip, FakeScale::Answerer answerer = nullptr) {
    const int before = control->MaxScaleNO();
    scales.push_back(std::make_unique<FakeScale>(ip, port, std::move(answerer)));
    EXPECT_TRUE(RunUntil([&] { return control->MaxScaleNO() > before; })) << ip;
    return *scales.back();
  }

  RecordingHost host;
  std::unique_ptr<ZelvorScaleOCX3> control;
  std::uint16_t port = 0;
  std::vector<std::unique_ptr<FakeScale>> scales;
};

}  // namespace scalelink::testing
