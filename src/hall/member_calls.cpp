#include "hall/member_calls.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <variant>

#include "commands/command_catalogue.h"
#include "encoding/char_tables.h"
#include "hall/scale_link.h"
#include "interface/coerce.h"
#include "interface/enums.h"
#include "interface/type_library.h"
#include "platform/event_loop.h"

namespace scalelink::hall {

namespace {

constexpr std::string_view kScaleParameter = "IPStr";
constexpr int kSecondsPerCall = 4;  // a silent scale holds a call this long

struct Job {
  std::string Ip;
  const control::FuncDesc* Function = nullptr;
  // The command the member sends; null for a published member that sends nothing.
  const commands::CatalogueEntry* Command = nullptr;
  std::vector<Variant> Args;         // IPStr in its place
  std::function<CallAnswer()> Task;  // instead of a member call
  // Under the mutex: queued on the scale's session (or run), answered, counted in the queues.
  bool Started = false;
  bool Done = false;
  bool Counted = false;
  CallAnswer Answer;
  // The loop's only, from the start on: the call's own character tables and answer slots.
  std::chrono::steady_clock::time_point Start;
  encoding::EncodingState Tables;
  AnswerSlots Answers;
};

CallAnswer Refusal(int status, const std::string& message) {
  return CallAnswer{status, Json{{"error", message}}, 0};
}

// Every answer slot that holds something other than the 16-bit 0 an exchange starts with.
Json AnswersJson(const AnswerSlots& slots) {
  Json answers = Json::object();
  for (std::size_t n = 1; n <= AnswerSlots::kSize; ++n) {
    const Variant& value = slots(n);
    if (value.kind() == VariantKind::Integer && value.integer() == 0) continue;
    answers[std::to_string(n)] = ResultJson(value, control::AutoType::Variant);
  }
  return answers;
}

// The member's own failures, as a late-binding host reports them.
control::RuntimeError AsRuntimeError(const std::exception& e) {
  if (const auto* runtime = dynamic_cast<const control::RuntimeError*>(&e)) return *runtime;
  return control::RuntimeError(control::kInvalidCall,
                               "Invalid procedure call or argument: " + std::string(e.what()));
}

}  // namespace

struct MemberCalls::Shared {
  mutable std::mutex Mutex;
  mutable std::condition_variable Changed;
  std::map<std::string, std::size_t> PerScale;  // calls waiting or running, by scale
  std::size_t Tasks = 0;                        // tasks waiting or running
  std::size_t Total = 0;                        // both
  std::set<std::shared_ptr<Job>> Counted;       // every job in those counts
  bool Closed = false;
  std::size_t Limit = 0;
  std::size_t TotalLimit = 0;
  ScaleLink* Link = nullptr;  // used on the loop's thread only
  platform::EventLoop* Loop = nullptr;
  Observer Observe;  // the loop's thread only
  CallStats Stats;

  // Under Mutex.
  void Release(const std::shared_ptr<Job>& job) {
    if (!job->Counted) return;
    job->Counted = false;
    --Total;
    if (job->Task) {
      --Tasks;
    } else if (const auto at = PerScale.find(job->Ip); at != PerScale.end() && --at->second == 0) {
      PerScale.erase(at);
    }
    Counted.erase(job);
  }

  // On the loop's thread.
  void Start(const std::shared_ptr<Shared>& self, const std::shared_ptr<Job>& job) {
    {
      std::lock_guard lock(Mutex);
      if (Closed || !job->Counted) return;  // answered by Close, or its asker gave up
      job->Started = true;
    }
    job->Start = std::chrono::steady_clock::now();
    if (job->Task) {
      CallAnswer answer;
      try {
        answer = job->Task();
      } catch (const std::exception& e) {
        answer = Refusal(500, e.what());
      }
      Finish(job, std::move(answer));
      return;
    }
    const control::FuncDesc& f = *job->Function;
    // The call's own slots, as every exchange starts them.
    commands::ClearAnswerSlots(job->Answers);
    if (job->Args.size() != f.params.size()) {
      return Failed(job, control::RuntimeError(job->Args.size() < f.params.size()
                                                   ? control::kArgumentNotOptional
                                                   : control::kWrongArgumentCount));
    }
    std::vector<Variant> converted;
    std::vector<Variant> args;  // the command's, IPStr left out
    try {
      for (std::size_t i = 0; i < job->Args.size(); ++i) {
        converted.push_back(control::ConvertTo(job->Args[i], f.params[i].type));
        if (f.params[i].name != kScaleParameter) args.push_back(converted.back());
      }
    } catch (const std::exception& e) {
      return Failed(job, AsRuntimeError(e));
    }
    // What a by-reference argument holds after the call: the members that take one leave it.
    std::optional<Json> byref;
    for (std::size_t i = 0; i < f.params.size(); ++i) {
      if (f.params[i].byRef) byref = ValueJson(converted[i]);
    }
    if (job->Command == nullptr) return Answered(job, false, ErrNone, byref, false);
    commands::Filled filled;
    try {
      // The scales' default model, as a host's control that never sets Model has it.
      job->Tables.ModelCode = static_cast<std::int16_t>(Aster);
      encoding::BuildPcToScaleTable(job->Tables);
      encoding::BuildScaleToPcTable(job->Tables);
      filled = job->Command->Fill(args, job->Tables);
    } catch (const std::exception& e) {
      return Failed(job, AsRuntimeError(e));
    }
    const auto* request = std::get_if<link::Request>(&filled);
    if (request == nullptr) return Answered(job, false, ErrArgument, byref);
    Link->Submit(job->Ip, engine::Request{job->Command->Def.Row, *request},
                 [self, job, byref](const engine::Result& result) {
                   if (result.Outcome != engine::Status::Answered) {
                     return self->Answered(job, false, result.ErrNumber(), byref);
                   }
                   bool ok = false;
                   try {
                     ok = job->Command->Decode(result.Answer(), job->Answers, job->Tables);
                   } catch (const std::exception&) {
                     // An answer too short for what its command reads: bad content.
                   }
                   self->Answered(job, ok, ok ? ErrNone : ErrBadContent, byref);
                 });
  }

  void Answered(const std::shared_ptr<Job>& job, bool result, std::uint8_t err,
                const std::optional<Json>& byref, bool observed = true) {
    CallAnswer answer;
    answer.Body = Json{{"result", ResultJson(Variant::Boolean(result), job->Function->result)},
                       {"ErrNumber", err},
                       {"answers", AnswersJson(job->Answers)}};
    if (byref) answer.Body["byref"] = *byref;
    Observed(job, err, "", observed);
    Finish(job, std::move(answer));
  }

  void Failed(const std::shared_ptr<Job>& job, const control::RuntimeError& error) {
    CallAnswer answer = Refusal(400, error.what());
    answer.Body["ErrNumber"] = 0;  // nothing was sent
    Observed(job, -1, error.what());
    Finish(job, std::move(answer));
  }

  // Counts the call; tell: the observer hears of it (a member that sends nothing tells nothing
  // of the scale).
  void Observed(const std::shared_ptr<Job>& job, int err, const std::string& error,
                bool tell = true) {
    {
      std::lock_guard lock(Mutex);
      if (Closed) return;  // whatever the observer would tell may be going away
    }
    if (tell && Observe) Observe(job->Ip, std::string(job->Function->name), err, error);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - job->Start).count();
    std::lock_guard lock(Mutex);
    ++Stats.ByMemberAndErr[{std::string(job->Function->name), err}];
    const auto bucket =
        std::lower_bound(std::begin(CallStats::kBuckets), std::end(CallStats::kBuckets), seconds);
    ++Stats.Buckets[bucket - std::begin(CallStats::kBuckets)];
    Stats.SecondsSum += seconds;
    ++Stats.Count;
  }

  void Finish(const std::shared_ptr<Job>& job, CallAnswer answer) {
    {
      std::lock_guard lock(Mutex);
      if (job->Done) return;  // answered by Close
      job->Answer = std::move(answer);
      job->Done = true;
      Release(job);
    }
    Changed.notify_all();
  }

  // From the asker's thread: queues the job and waits for its answer.
  CallAnswer Submit(const std::shared_ptr<Shared>& self, const std::shared_ptr<Job>& job,
                    std::chrono::milliseconds limit) {
    std::unique_lock lock(Mutex);
    if (Closed) return Refusal(503, "the collector is stopping");
    const std::size_t queued = job->Task ? Tasks : PerScale[job->Ip];
    if (queued >= Limit) {
      if (!job->Task && queued == 0) PerScale.erase(job->Ip);
      CallAnswer full = Refusal(503, job->Task ? "the queue of the collector's own work is full"
                                               : "calls to " + job->Ip +
                                                     " queue up one at a time and its "
                                                     "queue is full");
      full.RetryAfter =
          job->Task ? 1 : static_cast<int>(std::min<std::size_t>(60, queued * kSecondsPerCall));
      return full;
    }
    if (Total >= TotalLimit) {
      if (!job->Task && PerScale[job->Ip] == 0) PerScale.erase(job->Ip);
      CallAnswer full = Refusal(503, "too many calls are waiting for the scales");
      full.RetryAfter = 1;
      return full;
    }
    job->Counted = true;
    ++Total;
    ++(job->Task ? Tasks : PerScale[job->Ip]);
    Counted.insert(job);
    Loop->Post([self, job] { self->Start(self, job); });
    Changed.notify_all();  // for WaitQueued
    if (!Changed.wait_for(lock, limit, [&] { return job->Done; })) {
      if (!job->Started) {
        Release(job);
        Changed.notify_all();
        return Refusal(504, "the call did not get its turn in time; it was not made");
      }
      return Refusal(504, "the call is still running; its answer is lost");
    }
    return job->Answer;
  }
};

MemberCalls::MemberCalls(ScaleLink& link, std::size_t queueLimit, Observer observer,
                         std::size_t totalLimit)
    : shared_(std::make_shared<Shared>()) {
  shared_->Observe = std::move(observer);
  shared_->Limit = std::max<std::size_t>(1, queueLimit);
  shared_->TotalLimit = std::max<std::size_t>(1, totalLimit);
  shared_->Link = &link;
  shared_->Loop = &platform::EventLoop::Current();
}

MemberCalls::~MemberCalls() {
  Close();
}

void MemberCalls::Close() {
  {
    std::lock_guard lock(shared_->Mutex);
    shared_->Closed = true;
    for (const auto& job : shared_->Counted) {
      job->Answer = Refusal(503, "the collector is stopping");
      job->Done = true;
      job->Counted = false;
    }
    shared_->Counted.clear();
    shared_->PerScale.clear();
    shared_->Tasks = 0;
    shared_->Total = 0;
  }
  shared_->Changed.notify_all();
}

std::size_t MemberCalls::Queued() const {
  std::lock_guard lock(shared_->Mutex);
  return shared_->Total;
}

bool MemberCalls::WaitQueued(std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->Mutex);
  return shared_->Changed.wait_for(lock, limit, [&] { return shared_->Total >= n; });
}

CallStats MemberCalls::Stats() const {
  std::lock_guard lock(shared_->Mutex);
  return shared_->Stats;
}

CallAnswer MemberCalls::Call(const std::string& ip, const CallBody& body,
                             std::chrono::milliseconds limit) {
  // The type library and the commands are constant data: looked up here, not on the loop.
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
  auto job = std::make_shared<Job>();
  job->Ip = ip;
  job->Function = f;
  job->Command = commands::FindCommand(f->name);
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
