// The hall's soak: the same simulated scales as the control's soak connect to the collector,
// which runs on the scale engine, and sell, hold sales, answer badly, fall silent and drop their
// connections, while a few client threads make member calls through MemberCalls at a steady pace
// as HTTP clients would. At the end:
//  - every sale a scale wrote to its connection is in the store exactly once, under its scale's
//    IP (a resent report is counted as duplicates, not stored again);
//  - at most 2 % of the calls were refused (503, or ErrNumber 8), and none took over 10 s;
//  - with the scales quiet and some connections closed by their peers, the loop's thread uses
//    next to no CPU;
//  - the process' memory grew by a bounded amount.
// Size and length as the control's soak: SCALELINK_SOAK_SCALES (default 50),
// SCALELINK_SOAK_SECONDS (default 20).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "hall/collector.h"
#include "hall/member_calls.h"
#include "hall/sqlite_store.h"
#include "hall/temp_dir.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "sim/scale_farm.h"
#include "soak/scale_driver.h"
#include "soak/soak_measure.h"

namespace scalelink::soak {
namespace {

constexpr std::size_t kClients = 4;
constexpr auto kClientPace = std::chrono::milliseconds(50);  // each client's time between calls
constexpr std::size_t kDirectMemoryEvery = 5;                // the other calls read the weight
constexpr double kRefusedShareLimit = 0.02;
constexpr double kCallLimitMs = 10000;
// A call is given far longer than the goal, so that one over it is measured, not cut off.
constexpr auto kCallGiveUp = std::chrono::seconds(60);
constexpr double kIdleCpuLimit = 0.05;
constexpr std::int64_t kDrainLimitMs = 30000;

// What the clients saw, merged when they are done.
struct Calls {
  std::mutex lock;
  std::vector<double> ms;
  std::map<int, std::size_t> statuses;
  std::map<int, std::size_t> errNumbers;  // of the answers with one
  std::size_t refused = 0;
};

double Percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()))];
}

TEST(HallSoak, EverySaleStoredOnceCallsAnsweredAndNothingSpinsOrGrows) {
  const std::size_t scales = Setting("SCALELINK_SOAK_SCALES", 50);
  const std::size_t seconds = Setting("SCALELINK_SOAK_SECONDS", 20);
  ASSERT_GE(RaiseFileLimit(), 2 * scales + 64) << "raise the hard limit of open files";

  scalelink::testing::TempDir dir;
  hall::SqliteSaleStore store{dir.File("sales.db")};
  std::size_t saleEvents = 0, duplicateEvents = 0;
  hall::Collector collector(
      store,
      [&](const std::string& line) {
        saleEvents += line.rfind("sale ", 0) == 0;
        duplicateEvents += line.rfind("duplicate ", 0) == 0;
      },
      hall::Collector::Options{.Lan = {.ActivationIntervalMs = 1000}});
  collector.ListenLan(0);
  hall::MemberCalls members(
      collector.Link(), hall::MemberCalls::kDefaultQueueLimit,
      [&](const std::string& ip, const std::string& member, int err, const std::string& error) {
        collector.CallMade(ip, member, err, error);
      });
  sim::ScaleFarm farm(
      sim::FarmOptions{.Count = scales, .Port = collector.Engine().Port(), .Notify = nullptr});
  std::vector<std::string> ips;
  std::unordered_map<std::string, std::size_t> scaleOf;
  for (std::size_t i = 0; i < scales; ++i) {
    ips.push_back(farm[i].IP());
    scaleOf[ips.back()] = i;
  }
  auto& loop = platform::EventLoop::Current();
  const auto connected = [&] {
    std::size_t n = 0;
    for (const engine::ScaleState& s : collector.Engine().Scales()) n += s.Connected;
    return n;
  };
  ASSERT_TRUE(loop.RunUntil([&] { return connected() >= scales; }, platform::NowMs() + 60000));
  const long rssStart = RssKb();
  const double cpuStart = ProcessCpuMs();

  ScaleDriver driver(farm, DriverOptions{});

  // The clients: each makes one call after another on its own pace, round-robin over the
  // scales, while this thread runs the loop.
  Calls calls;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> clientsDone{0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  std::vector<std::thread> clients;
  for (std::size_t c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      std::vector<double> ms;
      std::map<int, std::size_t> statuses, errNumbers;
      std::size_t refused = 0;
      for (auto due = std::chrono::steady_clock::now(); due < end; due += kClientPace) {
        std::this_thread::sleep_until(due);  // the pace, not a wait for a result
        const std::size_t k = next++;
        hall::CallBody body;
        if (k % kDirectMemoryEvery == kDirectMemoryEvery - 1) {
          body.Member = "ReadDirectMemory";
          body.Args = {Variant::Integer(static_cast<std::int16_t>(1 + k % 100))};
        } else {
          body.Member = "ReadWeight";
        }
        const auto start = std::chrono::steady_clock::now();
        const hall::CallAnswer answer = members.Call(ips[k % scales], body, kCallGiveUp);
        const auto now = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(now - start).count());
        ++statuses[answer.Status];
        const int err =
            answer.Body.contains("ErrNumber") ? answer.Body["ErrNumber"].get<int>() : -1;
        if (err >= 0) ++errNumbers[err];
        refused += answer.Status == 503 || err == 8;
        due = std::max(due, now - kClientPace);  // a slow call is not made up for by a burst
      }
      std::lock_guard<std::mutex> hold(calls.lock);
      calls.ms.insert(calls.ms.end(), ms.begin(), ms.end());
      for (const auto& [s, n] : statuses) calls.statuses[s] += n;
      for (const auto& [e, n] : errNumbers) calls.errNumbers[e] += n;
      calls.refused += refused;
      ++clientsDone;
    });
  }
  const bool clientsEnded =
      loop.RunUntil([&] { return clientsDone == kClients; },
                    platform::NowMs() + static_cast<std::int64_t>(seconds) * 1000 + 2 * 60000);
  EXPECT_TRUE(clientsEnded) << "a client's call never came back";
  if (!clientsEnded) members.Close();  // answers the calls still waiting, so the threads end
  for (std::thread& t : clients) t.join();

  // Calm: the scales stop misbehaving and selling, come back on line and hand over what they
  // hold; the loop runs until the collector has stored and acknowledged every sale sent.
  driver.Calm();
  const std::int64_t drainStart = platform::NowMs();
  const bool drained = loop.RunUntil(
      [&] {
        return driver.ScalesOffline() == 0 && driver.SalesHeld() == 0 &&
               saleEvents + duplicateEvents >= driver.SalesSent() &&
               collector.AcknowledgementsPending() == 0;
      },
      drainStart + kDrainLimitMs);
  const std::int64_t drainMs = platform::NowMs() - drainStart;
  loop.RunUntil([] { return false; }, platform::NowMs() + 500);
  driver.Stop();

  // Idle with a tenth of the peers gone: their sockets closed at the far end must not keep the
  // loop busy.
  for (std::size_t i = 0; i < scales; i += 10) farm[i].Disconnect();
  const double idleShare = IdleShare(loop);
  const long rssEnd = RssKb();
  const double cpuMs = ProcessCpuMs() - cpuStart;

  // Every sale sent is stored once, under its own scale's IP.
  std::vector<std::vector<std::uint32_t>> stored(scales);
  std::size_t storedRows = 0, unknownIp = 0;
  store.ForEachSale({}, [&](const hall::StoredSale& s) {
    ++storedRows;
    const auto it = scaleOf.find(s.Sale.IP);
    if (it == scaleOf.end()) {
      ++unknownIp;
      return;
    }
    stored[it->second].push_back(SaleId(static_cast<std::uint16_t>(s.Sale.Memory),
                                        static_cast<std::uint16_t>(s.Sale.FactorNo)));
  });
  std::size_t sent = 0, reports = 0, handovers = 0, disconnects = 0, failures = 0, mismatched = 0;
  for (std::size_t i = 0; i < scales; ++i) {
    const ScaleLog& log = driver.Logs()[i];
    sent += log.sent.size();
    reports += log.reports;
    handovers += log.handovers;
    disconnects += log.disconnects;
    failures += log.sendFailures;
    std::vector<std::uint32_t> want = log.sent;
    std::sort(want.begin(), want.end());
    std::sort(stored[i].begin(), stored[i].end());
    if (want != stored[i]) {
      ++mismatched;
      ADD_FAILURE() << farm[i].IP() << ": sent " << want.size() << " sales, stored "
                    << stored[i].size() << "\n  " << driver.Describe(i);
    }
  }
  const std::int64_t duplicates = store.DuplicateCount();

  std::sort(calls.ms.begin(), calls.ms.end());
  const std::size_t callCount = calls.ms.size();
  const double refusedShare =
      callCount ? static_cast<double>(calls.refused) / static_cast<double>(callCount) : 0;
  const double longestMs = calls.ms.empty() ? 0 : calls.ms.back();
  std::printf(
      "hall soak: %zu scales, %zu s, %zu clients each calling every %lld ms, drain %lld ms\n"
      "  sales sent %zu (%zu reports pushed, %zu hand-overs), stored %zu, duplicates %lld, "
      "scales with a mismatch %zu, rows of unknown IP %zu, disconnects %zu, failed scale writes "
      "%zu\n"
      "  calls %zu, refused %zu (%.2f%%); p50 %.1f ms, p99 %.1f ms, max %.0f ms; HTTP status:",
      scales, seconds, kClients, static_cast<long long>(kClientPace.count()),
      static_cast<long long>(drainMs), sent, reports, handovers, storedRows,
      static_cast<long long>(duplicates), mismatched, unknownIp, disconnects, failures, callCount,
      calls.refused, 100.0 * refusedShare, Percentile(calls.ms, 0.5), Percentile(calls.ms, 0.99),
      longestMs);
  for (const auto& [s, n] : calls.statuses) std::printf(" %d:%zu", s, n);
  std::printf("; ErrNumber:");
  for (const auto& [e, n] : calls.errNumbers) std::printf(" %d:%zu", e, n);
  std::printf(
      "\n  CPU: %.0f ms in all (%.1f%% of one core over the run), loop thread idle %.2f%%\n"
      "  RSS: %ld kB after connecting, %ld kB at the end (%+ld kB)\n",
      cpuMs, 100.0 * cpuMs / (static_cast<double>(seconds) * 1000 + static_cast<double>(drainMs)),
      100.0 * idleShare, rssStart, rssEnd, rssEnd - rssStart);

  EXPECT_TRUE(drained) << "sent " << driver.SalesSent() << ", stored " << saleEvents
                       << ", duplicates " << duplicateEvents << ", held " << driver.SalesHeld()
                       << ", off line " << driver.ScalesOffline() << ", acknowledgements pending "
                       << collector.AcknowledgementsPending();
  EXPECT_EQ(mismatched, 0u);
  EXPECT_EQ(storedRows, sent);
  EXPECT_EQ(unknownIp, 0u);
  EXPECT_EQ(failures, 0u) << "an answer the scale wrote did not leave";
  EXPECT_GT(reports, 0u);
  EXPECT_GT(handovers, 0u);
  EXPECT_GT(callCount, 0u);
  EXPECT_LE(refusedShare, kRefusedShareLimit);
  EXPECT_LE(longestMs, kCallLimitMs);
  EXPECT_LT(idleShare, kIdleCpuLimit) << "the loop spins";
  EXPECT_LT(rssEnd - rssStart, 64L * 1024) << "memory grew by more than 64 MB";
}

}  // namespace
}  // namespace scalelink::soak
