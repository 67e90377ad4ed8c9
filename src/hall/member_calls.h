#pragma once
// Member calls from HTTP clients, run on the control's thread one at a time (and other work
// clients ask of that thread, in the same turn). Any thread may ask
// (Call); the call is queued, a runner is posted to the control's loop, and the asker waits for
// the answer with a time limit. The queue is bounded: when it is full the asker is told so at
// once, and a call whose asker gave up before it started is dropped unrun.
//
// Only members that address a scale are served: those with an IPStr parameter, which the IP of
// the request fills. The listener, the activation timer and the properties belong to the
// collector that owns the control.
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

namespace scalelink {
class ZelvorScaleOCX3;
}
namespace scalelink::platform {
class EventLoop;
}

namespace scalelink::hall {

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
  static constexpr std::size_t kDefaultQueueLimit = 8;
  // Told on the control's thread after every call: the scale, the member, ErrNumber after it (-1
  // for a run-time error) and the run-time error's message.
  using Observer = std::function<void(const std::string& ip, const std::string& member, int err,
                                      const std::string& error)>;
  // Created on the control's thread, whose loop runs the calls.
  explicit MemberCalls(ZelvorScaleOCX3& control, std::size_t queueLimit = kDefaultQueueLimit,
                       Observer observer = {});
  ~MemberCalls();
  MemberCalls(const MemberCalls&) = delete;
  MemberCalls& operator=(const MemberCalls&) = delete;

  // From any thread. Waits until the call has run or limit passes (504; the call is dropped when
  // it has not started yet).
  CallAnswer Call(const std::string& ip, const CallBody& body,
                  std::chrono::milliseconds limit = std::chrono::seconds(60));

  // From any thread: other work for the control's thread (a price list from a client), run in
  // the same queue, one at a time with the calls and under the same limits. Its answer is what
  // task returns; it is told in no metric.
  CallAnswer Run(std::function<CallAnswer()> task,
                 std::chrono::milliseconds limit = std::chrono::seconds(60));

  // Calls waiting or running now.
  std::size_t Queued() const;
  // Waits (from a thread other than the control's) until at least n calls are waiting or
  // running, or limit passes; for tests and benchmarks that need the queue in a given state.
  bool WaitQueued(std::size_t n, std::chrono::milliseconds limit) const;
  CallStats Stats() const;
  // Answers every call still waiting with 503 and takes no more; from the control's thread,
  // before whatever serves the askers stops (the destructor does it too).
  void Close();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace scalelink::hall
