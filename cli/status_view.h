#pragma once
// How the collector shows what it does: a live screen on a terminal, one line per event
// otherwise (for logs and for programs that read the output).
#include <memory>
#include <string>

#include "hall/hall_status.h"

namespace scalelink::cli {

class StatusView {
 public:
  virtual ~StatusView() = default;
  // Something happened ("sale ...", "connected ...", "error: ...").
  virtual void Event(const std::string& line) = 0;
  // The current state, shown now and then.
  virtual void Show(const hall::CollectorStatus& status) = 0;

  // A live screen when stdout is a terminal, else event lines; title heads the screen.
  static std::unique_ptr<StatusView> ForStdout(const std::string& title);
  static std::unique_ptr<StatusView> Lines();
};

}  // namespace scalelink::cli
