#include "hall/member_calls.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "control/dispatch.h"
#include "control/scale_control.h"
#include "platform/event_loop.h"

namespace scalelink::hall {

namespace {

constexpr std::string_view kScaleParameter = "IPStr";
constexpr int kSecondsPerCall = 4;  // a silent scale holds a call this long

struct Job {
  std::string Ip;
  std::int32_t Dispid = 0;
  const control::FuncDesc* Function = nullptr;
  std::vector<Variant> Args;
  std::function<CallAnswer()> Task;  // instead of a member call
  bool Started = false;
  bool Done = false;
  CallAnswer Answer;
};

CallAnswer Refusal(int status, const std::string& message) {
  return CallAnswer{status, Json{{"error", message}}, 0};
}

// Every answer slot that holds something other than the 16-bit 0 an exchange starts with.
Json Answers(const ZelvorScaleOCX3& control) {
  Json answers = Json::object();
  for (int n = 1; n <= 150; ++n) {
    const Variant value = control.Answer(static_cast<std::uint8_t>(n));
    if (value.kind() == VariantKind::Integer && value.integer() == 0) continue;
    answers[std::to_string(n)] = ResultJson(value, control::AutoType::Variant);
  }
  return answers;
}

}  // namespace

struct MemberCalls::Shared {
  std::mutex Mutex;
  std::condition_variable Changed;
  std::deque<std::shared_ptr<Job>> Waiting;
  bool Running = false;
  bool RunnerPosted = false;
  bool Closed = false;
  std::size_t Limit = 0;
  ZelvorScaleOCX3* Control = nullptr;  // used on the control's thread only
  platform::EventLoop* Loop = nullptr;
  Observer Observe;  // the control's thread only
  CallStats Stats;

  // Under Mutex: the next call goes to the control's loop unless one is running or posted.
  void PostRunner(const std::shared_ptr<Shared>& self) {
    if (Running || RunnerPosted || Closed || Waiting.empty()) return;
    RunnerPosted = true;
    Loop->Post([self] { self->RunNext(self); });
  }

  // On the control's thread. One call per turn: a call is never started inside another's wait.
  void RunNext(const std::shared_ptr<Shared>& self) {
    std::shared_ptr<Job> job;
    {
      std::lock_guard lock(Mutex);
      RunnerPosted = false;
      if (Closed || Waiting.empty()) return;
      job = Waiting.front();
      Waiting.pop_front();
      job->Started = true;
      Running = true;
    }
    if (job->Task) {
      try {
        job->Answer = job->Task();
      } catch (const std::exception& e) {
        job->Answer = Refusal(500, e.what());
      }
      Finish(self, *job);
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    const std::string name(job->Function->name);
    int err = -1;
    std::string error;
    try {
      const Variant result = control::Invoke(*Control, job->Dispid, control::kMethod, job->Args);
      err = Control->ErrNumber();
      job->Answer.Body = Json{{"result", ResultJson(result, job->Function->result)},
                              {"ErrNumber", err},
                              {"answers", Answers(*Control)}};
      for (std::size_t i = 0; i < job->Function->params.size() && i < job->Args.size(); ++i) {
        if (job->Function->params[i].byRef) job->Answer.Body["byref"] = ValueJson(job->Args[i]);
      }
    } catch (const std::exception& e) {
      error = e.what();
      job->Answer = Refusal(400, error);
      job->Answer.Body["ErrNumber"] = Control->ErrNumber();
    }
    if (Observe) Observe(job->Ip, name, err, error);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    {
      std::lock_guard lock(Mutex);
      ++Stats.ByMemberAndErr[{name, err}];
      const auto bucket =
          std::lower_bound(std::begin(CallStats::kBuckets), std::end(CallStats::kBuckets), seconds);
      ++Stats.Buckets[bucket - std::begin(CallStats::kBuckets)];
      Stats.SecondsSum += seconds;
      ++Stats.Count;
    }
    Finish(self, *job);
  }

  void Finish(const std::shared_ptr<Shared>& self, Job& job) {
    {
      std::lock_guard lock(Mutex);
      job.Done = true;
      Running = false;
      PostRunner(self);
    }
    Changed.notify_all();
  }

  // From the asker's thread: queues the job and waits for its answer.
  CallAnswer Submit(const std::shared_ptr<Shared>& self, const std::shared_ptr<Job>& job,
                    std::chrono::milliseconds limit) {
    std::unique_lock lock(Mutex);
    if (Closed) return Refusal(503, "the collector is stopping");
    const std::size_t queued = Waiting.size() + (Running ? 1 : 0);
    if (queued >= Limit) {
      CallAnswer full = Refusal(503, "calls queue up one at a time and the queue is full");
      full.RetryAfter = static_cast<int>(std::min<std::size_t>(60, queued * kSecondsPerCall));
      return full;
    }
    Waiting.push_back(job);
    PostRunner(self);
    Changed.notify_all();  // for WaitQueued
    if (!Changed.wait_for(lock, limit, [&] { return job->Done; })) {
      const auto waiting = std::find(Waiting.begin(), Waiting.end(), job);
      if (waiting != Waiting.end()) {
        Waiting.erase(waiting);
        return Refusal(504, "the call did not get its turn in time; it was not made");
      }
      return Refusal(504, "the call is still running; its answer is lost");
    }
    return job->Answer;
  }
};

MemberCalls::MemberCalls(ZelvorScaleOCX3& control, std::size_t queueLimit, Observer observer)
    : shared_(std::make_shared<Shared>()) {
  shared_->Observe = std::move(observer);
  shared_->Limit = std::max<std::size_t>(1, queueLimit);
  shared_->Control = &control;
  shared_->Loop = &platform::EventLoop::Current();
}

MemberCalls::~MemberCalls() {
  Close();
}

void MemberCalls::Close() {
  {
    std::lock_guard lock(shared_->Mutex);
    shared_->Closed = true;
    for (const auto& job : shared_->Waiting) {
      job->Answer = Refusal(503, "the collector is stopping");
      job->Done = true;
    }
    shared_->Waiting.clear();
  }
  shared_->Changed.notify_all();
}

std::size_t MemberCalls::Queued() const {
  std::lock_guard lock(shared_->Mutex);
  return shared_->Waiting.size() + (shared_->Running ? 1 : 0);
}

bool MemberCalls::WaitQueued(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->Mutex);
  return shared_->Changed.wait_for(
      lock, limit, [&] { return shared_->Waiting.size() + (shared_->Running ? 1 : 0) >= n; });
}

CallStats MemberCalls::Stats() const {
  std::lock_guard lock(shared_->Mutex);
  return shared_->Stats;
}

CallAnswer MemberCalls::Call(const std::string& ip, const CallBody& body,
                             std::chrono::milliseconds limit) {
  auto job = std::make_shared<Job>();
  // The type library is constant data: the member is looked up here, not on the control's thread.
  const std::optional<std::int32_t> dispid =
      body.Dispid ? body.Dispid : control::FindMember(*body.Member);
  const control::FuncDesc* any = dispid ? control::FindFunction(*dispid, ~0u) : nullptr;
  if (any == nullptr) return Refusal(400, control::RuntimeError(control::kNoSuchMember).what());
  const control::FuncDesc* f = control::FindFunction(*dispid, control::kMethod);
  const auto scale =
      f ? std::find_if(f->params.begin(), f->params.end(),
                       [](const control::ParamDesc& p) { return p.name == kScaleParameter; })
        : std::vector<control::ParamDesc>::const_iterator{};
  if (f == nullptr || scale == f->params.end()) {
    return Refusal(
        403, std::string(any->name) + " addresses no scale; the collector keeps it to itself");
  }
  job->Ip = ip;
  job->Dispid = *dispid;
  job->Function = f;
  job->Args = body.Args;
  const auto at = std::min<std::size_t>(scale - f->params.begin(), job->Args.size());
  job->Args.insert(job->Args.begin() + static_cast<std::ptrdiff_t>(at), Variant::Text(ip));
  try {
    TextArgumentsToBytes(*f, job->Args);
  } catch (const std::exception& e) {
    return Refusal(400, e.what());
  }

  return shared_->Submit(shared_, job, limit);
}

CallAnswer MemberCalls::Run(std::function<CallAnswer()> task, std::chrono::milliseconds limit) {
  auto job = std::make_shared<Job>();
  job->Task = std::move(task);
  return shared_->Submit(shared_, job, limit);
}

}  // namespace scalelink::hall
