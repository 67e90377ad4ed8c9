#pragma once
// How the collector shows what it does: a live screen on a terminal, one line per event
// otherwise (for logs and for programs that read the output).
#include <memory>
#include <optional>
#include <string>

#include "cli/shown_time.h"
#include "hall/hall_status.h"

namespace scalelink::cli {

class StatusView {
 public:
  virtual ~StatusView() = default;
  // Something happened ("sale ...", "connected ...", "error: ...").
  virtual void Event(const std::string& line) = 0;
  // The current state, shown now and then.
  virtual void Show(const hall::CollectorStatus& status) = 0;
  // Nothing more is shown: a screen gives the terminal back as it found it. Also on destruction.
  virtual void Finish() {}

  // A live screen when stdout is a terminal, else event lines; title heads the screen. Times
  // are shown in zone, with its marker.
  static std::unique_ptr<StatusView> ForStdout(const std::string& title, ShownZone zone);
  static std::unique_ptr<StatusView> Lines(ShownZone zone);
  // Event lines on stderr with their syslog level, up to mostVerbose (log_view.cpp).
  static std::unique_ptr<StatusView> Log(int mostVerbose);
};

// "error", "warning", "notice", "info" or "debug" as a syslog level; nothing for other names.
std::optional<int> ParseLogLevel(const std::string& name);

}  // namespace scalelink::cli
