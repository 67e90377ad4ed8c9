// The collector as a service: every event a line on standard error with its level, for the
// journal (which reads a leading "<N>" as the line's priority) or any log collector.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "cli/status_view.h"

namespace scalelink::cli {

namespace {

// syslog priorities, as the journal reads them.
constexpr int kError = 3, kWarning = 4, kNotice = 5, kInfo = 6, kDebug = 7;

int LevelOf(const std::string& line) {
  const auto starts = [&](const char* prefix) { return line.rfind(prefix, 0) == 0; };
  if (starts("error: ")) return kError;
  if (starts("sale ")) return kDebug;  // every sale is in the database; the log need not repeat it
  if (starts("duplicate ") || starts("connected ") || starts("disconnected ")) return kInfo;
  return kNotice;  // listening, stopping, stopped, the database back, and other notes
}

const char* Name(int level) {
  switch (level) {
    case kError:
      return "error";
    case kWarning:
      return "warning";
    case kNotice:
      return "notice";
    case kInfo:
      return "info";
    default:
      return "debug";
  }
}

class LogView : public StatusView {
 public:
  explicit LogView(int most) : most_(most), journal_(std::getenv("JOURNAL_STREAM") != nullptr) {}
  void Event(const std::string& line) override {
    const int level = LevelOf(line);
    if (level > most_) return;
    if (journal_) {
      std::fprintf(stderr, "<%d>%s\n", level, line.c_str());
    } else {
      std::fprintf(stderr, "%s: %s\n", Name(level), line.c_str());
    }
    std::fflush(stderr);
  }
  void Show(const hall::CollectorStatus&) override {}

 private:
  int most_;
  bool journal_;
};

}  // namespace

std::optional<int> ParseLogLevel(const std::string& name) {
  for (int level : {kError, kWarning, kNotice, kInfo, kDebug})
    if (name == Name(level)) return level;
  return std::nullopt;
}

std::unique_ptr<StatusView> StatusView::Log(int mostVerbose) {
  return std::make_unique<LogView>(mostVerbose);
}

}  // namespace scalelink::cli
