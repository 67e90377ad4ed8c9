#pragma once
// Member calls from HTTP clients, run on the scales' sessions. Any thread may ask (Call); the
// call goes to the loop, which converts its arguments as a late-binding host does, fills the
// command's request and queues it on the addressed scale's session, and the asker waits for the
// answer with a time limit. The loop thread never waits for a call: calls to different scales run
// at once, and a silent scale holds up only the calls to itself. Each call reads its answer into
// slots of its own, so an answer never carries another call's values.
//
// The queues are bounded: each scale's (the calls waiting or running for it), and all scales'
// together. A call beyond either is told so at once; a call whose asker gave up before it was
// queued on its scale's session is dropped unrun.
//
// Only members that address a scale are served: those with an IPStr parameter, which the IP of
// the request fills. The listener, the activation and the properties belong to the collector.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "hall/api_request.h"
#include "hall/call_values.h"

namespace scalelink::hall {

class ScaleLink;

// What an HTTP client is answered: the status and the JSON body; RetryAfter (seconds) with 503.
struct CallAnswer {
  int Status = 200;
  Json Body;
  int RetryAfter = 0;
};

// Counts for the metrics: calls by member and ErrNumber, and how long they took.
struct CallStats {
  // Upper bounds (seconds) of the duration histogram's buckets, without +Inf.
  static constexpr double kBuckets[] = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
  static constexpr std::size_t kBucketCount = std::size(kBuckets);
  std::map<std::pair<std::string, int>, std::uint64_t>
      ByMemberAndErr;                            // ErrNumber -1: run-time error
  std::uint64_t Buckets[kBucketCount + 1] = {};  // per bucket (the last: above every bound)
  double SecondsSum = 0;
  std::uint64_t Count = 0;
};

class MemberCalls {
 public:
  // Calls waiting or running for one scale; also the loop's other work (Run).
  static constexpr std::size_t kDefaultQueueLimit = 8;
  // Calls waiting or running for all scales together: each holds an HTTP connection.
  static constexpr std::size_t kDefaultTotalLimit = 256;
  // Told on the loop's thread after every call that ran: the scale, the member, ErrNumber after
  // it (-1 for a run-time error) and the run-time error's message.
  using Observer = std::function<void(const std::string& ip, const std::string& member, int err,
                                      const std::string& error)>;
  // Created on the loop's thread; the link's scales are called from that loop.
  explicit MemberCalls(ScaleLink& link, std::size_t queueLimit = kDefaultQueueLimit,
                       Observer observer = {}, std::size_t totalLimit = kDefaultTotalLimit);
  ~MemberCalls();
  MemberCalls(const MemberCalls&) = delete;
  MemberCalls& operator=(const MemberCalls&) = delete;

  // From any thread. Waits until the call has run or limit passes (504; the call is dropped when
  // it has not started yet).
  CallAnswer Call(const std::string& ip, const CallBody& body,
                  std::chrono::milliseconds limit = std::chrono::seconds(60));

  // From any thread: other work for the loop's thread (a price list from a client), one at a
  // time in a queue of its own, as long as a scale's. Its answer is what task returns; it is
  // told in no metric.
  CallAnswer Run(std::function<CallAnswer()> task,
                 std::chrono::milliseconds limit = std::chrono::seconds(60));

  // Calls and tasks waiting or running now.
  std::size_t Queued() const;
  // Waits (from a thread other than the loop's) until at least n calls and tasks are waiting or
  // running, or limit passes; for tests and benchmarks that need the queues in a given state.
  bool WaitQueued(std::size_t n, std::chrono::milliseconds limit) const;
  CallStats Stats() const;
  // Answers every call still waiting or running with 503 and takes no more; what is still
  // under way on a session ends unheard. From the loop's thread, before whatever serves the
  // askers stops (the destructor does it too).
  void Close();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace scalelink::hall
