/*
 * Drives one control from a line-by-line script. Each input line is parsed into a Line variant,
 * which Shell hands to the matching Do overload, and every answer goes out as one flushed line
 * through Output. ShellSite writes events through the same Output the moment the control raises
 * them, so they come before the answer of the line that caused them. A property file is opened and
 * checked for writing before any line runs, loaded into the control when Shell is built and
 * written back once input ends or .quit arrives. While .wait or .pump runs, Interruptible turns
 * Ctrl-C into an error line.
 */
#include "shell_command.h"

#include <unistd.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "cli/stop_signal.h"
#include "console_protocol.h"
#include "control/dispatch.h"
#include "control/scale_control.h"
#include "member_help.h"
#include "platform/clock.h"
#include "platform/container.h"
#include "platform/event_loop.h"

namespace scalelink::console {

const char* const kShellHelp =
    R"(One control, driven line by line: a member with its arguments, a property
written with "=", or a console command. Every line gets exactly one JSON line
on standard output; events raised while it runs come first, one line each.

  ConnectionType = 2       write a property  {"set":...,"value":2,"ErrNumber":0}
  OpenConnection 5001      call a method     {"call":...,"result":null,...}
  ReadWeight "127.0.0.2"   text in double quotes (JSON escapes or raw UTF-8)
  Answer 1                 Variant results   {"type":"double","value":1193046}
  @1610809389 "127.0.0.2"  the same by dispatch identifier
  CommPort = 7             by-reference value  {...,"byref":1,...}
  .help [Member]           the members with their parameters and types,
                           {"help":[...]}; Tab completes names at a terminal
  .wait scales N [MS]      let events run until N scales are connected
                           (MS: 5000)
  .pump MS                 let events run for MS milliseconds
  .quit                    {"quit":true}, exit 0
  # comment                blank lines and comments get no answer

Arguments are JSON literals: 7, -1, 2000.5, 1e12, "text", true (-1), false (0),
converted to the member's parameter types. A failing call answers
{"call":...,"error":"<message>","ErrNumber":n} and the shell goes on.
OpenConnection takes a 16-bit integer: write port P above 32767 as P - 65536.
Ctrl-C during .wait or .pump ends it with an error line and the shell goes on
(a second Ctrl-C ends the shell at once); at any other moment it ends the shell.

--properties FILE is JSON: each property a plain value ({"Model": 2}), or as
the shell writes it ({"Model": {"kind": "integer", "value": 2}}). A file that
cannot be read, or whose folder cannot be written, is refused at the start.

--activation-interval MS makes the activation timer (ActiveTimer) tick every
MS milliseconds instead of every 8000, for tests and demonstrations; it is no
property of the control, and a host of the control cannot change it.

Examples:
  printf 'ConnectionType = 2\nOpenConnection 5001\n.wait scales 1 30000\n' |
    scalelink shell
  scalelink shell < commissioning.txt > results.jsonl
)";

namespace {

using control::FuncDesc;

// Every line is flushed at once, so a process reading the pipe sees each answer before the shell
// blocks on its next input line.
class Output {
 public:
  explicit Output(std::FILE* out) : out_(out) {}
  void Line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
};

// The shell's container: events become lines the moment the control raises them.
class ShellSite : public platform::HostSite {
 public:
  explicit ShellSite(Output& out) : out_(out) {}
  void RaiseEvent(std::string_view name, const std::vector<Variant>& args) override {
    const FuncDesc* event = control::FindEvent(name);
    // An event missing from the event table still gets a line, described by a placeholder with
    // identifier 0 and no parameters instead of being dropped.
    out_.Line(EventLine(event ? *event : FuncDesc{0, name, control::kMethod, {}}, args));
  }

 private:
  Output& out_;
};

class Shell {
 public:
  // With a property file the control is loaded from it, as a host loads a saved form; without
  // one it is a new control.
  Shell(Output& out, platform::PropertyBag* saved, std::int64_t activationIntervalMs)
      : out_(out), site_(out), control_(&site_) {
    if (saved) {
      control_.ReadProperties(*saved);
    } else {
      control_.InitProperties();
    }
    // An interval of 0 or less keeps the control's own activation interval.
    if (activationIntervalMs > 0) control_.SetActivationInterval(activationIntervalMs);
  }
  void Save(platform::PropertyBag& bag) const { control_.WriteProperties(bag); }

  // Runs one line; false after .quit.
  bool Run(const Line& line) {
    // A QuitLine is the only kind whose Do overload returns false.
    return std::visit([this](const auto& l) { return Do(l); }, line);
  }

 private:
  bool Do(const NoLine&) { return true; }
  bool Do(const HelpLine& help) {
    if (help.member.empty()) {
      out_.Line(HelpResult(MemberReference()));
    } else if (const auto entry = MemberReference(help.member)) {
      out_.Line(HelpResult(Json::array({*entry})));
    } else {
      out_.Line(ErrorResult("help", help.member,
                            "unknown member " + help.member + " (.help lists them)", std::nullopt));
    }
    return true;
  }
  bool Do(const QuitLine&) {
    out_.Line(QuitResult());
    return false;
  }
  bool Do(const BadLine& bad) {
    if (bad.key != "call" && bad.key != "set") {
      out_.Line(ErrorResult(bad.key, bad.subject, bad.message, std::nullopt));
      return true;
    }
    // A known name is answered in its published spelling along with the control's ErrNumber; any
    // other bad line is answered without an ErrNumber.
    Json subject = bad.subject;  // the published spelling when the name is one
    const auto id = bad.subject.is_string() ? control::FindMember(bad.subject.get<std::string>())
                                            : std::nullopt;
    if (id) {
      subject = std::string(control::FindFunction(*id, ~0u)->name);
    }
    out_.Line(ErrorResult(bad.key, subject, bad.message, control_.ErrNumber()));
    return true;
  }
  bool Do(const CallLine& call) {
    std::vector<Variant> args = call.args;
    // A property read is accepted as a call too, so a property name without "=" returns its value.
    Invoke("call", call.target, control::kMethod | control::kPropertyGet, args, nullptr);
    return true;
  }
  bool Do(const SetLine& set) {
    std::vector<Variant> args{set.value};
    // The literal is passed so the answer repeats the value as it was written, not the converted
    // Variant.
    Invoke("set", set.target, control::kPropertyPut, args, &set.literal);
    return true;
  }
  bool Do(const WaitLine& wait) {
    try {
      bool interrupted = false;
      const Interruptible during(interrupted);
      // The interrupt flag also ends the run early, and the throw below turns it into the error
      // line instead of a wait result.
      const bool ok = platform::EventLoop::Current().RunUntil(
          [&] { return interrupted || control_.MaxScaleNO() >= wait.scales; },
          platform::NowMs() + wait.ms);
      if (interrupted) throw std::runtime_error(kInterrupted);
      out_.Line(WaitResult(ok, control_.MaxScaleNO()));
    } catch (const std::exception& e) {
      out_.Line(ErrorResult("wait", "scales", e.what(), std::nullopt));
    }
    return true;
  }
  bool Do(const PumpLine& pump) {
    try {
      bool interrupted = false;
      const Interruptible during(interrupted);
      auto& loop = platform::EventLoop::Current();
      loop.Pump();
      loop.RunUntil([&] { return interrupted; }, platform::NowMs() + pump.ms);
      if (interrupted) throw std::runtime_error(kInterrupted);
      out_.Line(PumpResult(pump.ms));
    } catch (const std::exception& e) {
      out_.Line(ErrorResult("pump", pump.ms, e.what(), std::nullopt));
    }
    return true;
  }

  // While a wait runs, Ctrl-C ends the wait instead of the shell (a second one ends the shell at
  // once); at any other moment it ends the shell as before.
  static constexpr const char* kInterrupted = "interrupted by Ctrl-C";
  // Its lifetime sets how long Ctrl-C only sets the flag: it is built before the run and destroyed
  // as the try block ends.
  struct Interruptible {
    explicit Interruptible(bool& flag)
        : signal([&flag](int) { flag = true; },
                 "scalelink shell: stopped at once by a second Ctrl-C\n") {}
    cli::StopSignal signal;
  };

  // A call, a read or a write by late binding; `literal` is set for a write.
  void Invoke(std::string_view key, const Target& target, unsigned kinds,
              std::vector<Variant>& args, const Json* literal) {
    std::optional<std::int32_t> dispid = target.dispid;
    if (!dispid) dispid = control::FindMember(target.text);
    // `f` must match the requested kinds, while `named` accepts any kind (~0u), so a member used
    // the wrong way is still named by its published spelling when the error is reported.
    const FuncDesc* f = dispid ? control::FindFunction(*dispid, kinds) : nullptr;
    const FuncDesc* named = dispid ? control::FindFunction(*dispid, ~0u) : nullptr;
    const std::string name = named ? std::string(named->name) : target.text;
    try {
      if (!f) throw control::RuntimeError(control::kNoSuchMember);
      TextArgumentsToBytes(*f, args);
      const Variant result = control::Invoke(control_, *dispid, kinds, args);
      std::optional<Json> byref;
      // Later by-reference parameters overwrite earlier ones, so the answer carries the value of
      // the last one after the call.
      for (std::size_t i = 0; i < f->params.size() && i < args.size(); ++i) {
        if (f->params[i].byRef) byref = ValueJson(args[i]);
      }
      // ErrNumber is read after the call, so it reports the outcome of this line.
      const int err = control_.ErrNumber();
      out_.Line(literal ? SetResult(name, *literal, byref, err)
                        : CallResult(name, ResultJson(result, f->result), byref, err));
    } catch (const std::exception& e) {
      out_.Line(ErrorResult(key, name, e.what(), control_.ErrNumber()));
    }
  }

  Output& out_;
  ShellSite site_;
  ZelvorScaleOCX3 control_;
};

}  // namespace

int RunShell(LineReader& reader, std::FILE* out, const ShellOptions& options) {
  // The bag is opened before Output and Shell exist, so an unusable property file ends the run
  // with status 2 before any line is read.
  std::optional<platform::FilePropertyBag> bag;
  try {
    if (!options.PropertyFile.empty()) {
      bag.emplace(options.PropertyFile);
      bag->CheckWritable();  // refused now, not after the whole script has run
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "scalelink shell: %s\n", e.what());
    return 2;
  }
  Output output(out);
  Shell shell(output, bag ? &*bag : nullptr, options.ActivationIntervalMs);
  // The loop ends at end of input or after .quit, and both paths then save the properties. A
  // failed save gives status 1.
  while (auto line = reader.Next()) {
    if (!shell.Run(ParseLine(*line))) break;
  }
  if (!bag) return 0;
  try {
    shell.Save(*bag);
    bag->Save();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "scalelink shell: %s\n", e.what());
    return 1;
  }
  return 0;
}

int RunShellCommand(const ShellOptions& options) {
  auto reader = MakeStdinReader();
  // The greeting goes to standard error and only at a terminal, so standard output carries nothing
  // but JSON lines.
  if (isatty(STDIN_FILENO)) {
    std::fputs(
        "scalelink shell: one control is ready. Members as in `ReadWeight \"127.0.0.2\"`; "
        "`.quit` or ^D to leave.\n",
        stderr);
  }
  return RunShell(*reader, stdout, options);
}

}  // namespace scalelink::console
