#include "cli/status_view.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>

#include "hall/sale_values.h"

namespace scalelink::cli {

namespace {

using hall::CollectorStatus;
using hall::ScaleName;
using hall::ScaleView;
using hall::UtcNow;

class LineView : public StatusView {
 public:
  void Event(const std::string& line) override {
    std::printf("%s %s\n", UtcNow().c_str(), line.c_str());
    std::fflush(stdout);
  }
  void Show(const CollectorStatus&) override {}
};

class ScreenView : public StatusView {
 public:
  explicit ScreenView(std::string title) : title_(std::move(title)) {}
  ~ScreenView() override { std::printf("\n"); }

  void Event(const std::string& line) override {
    const std::string stamped = UtcNow().substr(11, 8) + ' ' + line;
    // Sales are counted on the screen; notes and errors are listed.
    if (line.rfind("sale ", 0) == 0 || line.rfind("duplicate ", 0) == 0) {
      lastSaleLine_ = stamped;
      return;
    }
    notes_.push_back(stamped);
    if (notes_.size() > 6) notes_.pop_front();
  }

  void Show(const CollectorStatus& s) override {
    const auto now = std::chrono::steady_clock::now();
    // The rate over the last few seconds.
    samples_.emplace_back(now, s.Stored);
    while (samples_.size() > 2 && now - samples_.front().first > std::chrono::seconds(5)) {
      samples_.pop_front();
    }
    const double seconds = std::chrono::duration<double>(now - samples_.front().first).count();
    const double rate = seconds > 0 ? (s.Stored - samples_.front().second) / seconds : 0;
    const long up = std::chrono::duration_cast<std::chrono::seconds>(now - started_).count();

    winsize size{};
    const int rows =
        ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 ? size.ws_row : 40;
    std::string out = "\x1b[H\x1b[J";
    char line[512];
    std::snprintf(line, sizeof line, "%s   %s   up %02ld:%02ld:%02ld   Ctrl-C stops\n",
                  title_.c_str(), s.Link.c_str(), up / 3600, up / 60 % 60, up % 60);
    out += line;
    std::snprintf(line, sizeof line,
                  "stored %lld   duplicates %lld   %.1f sales/s   errors %lld%s\n\n",
                  static_cast<long long>(s.Stored), static_cast<long long>(s.Duplicates), rate,
                  static_cast<long long>(s.Errors),
                  s.ActivationPaused ? "   ACTIVATION PAUSED: database not writable" : "");
    out += line;
    std::snprintf(line, sizeof line, "%-16s %-6s %-9s %-9s %7s %5s  %s\n", "SCALE", "LINK", "SINCE",
                  "ACTIVATED", "SALES", "DUP", "LAST SALE");
    out += line;
    const int room = std::max(1, rows - 14 - static_cast<int>(notes_.size()));
    int shown = 0;
    for (const ScaleView& v : s.Scales) {
      if (shown++ == room) {
        std::snprintf(line, sizeof line, "... and %zu more\n", s.Scales.size() - room);
        out += line;
        break;
      }
      std::snprintf(line, sizeof line, "%-16s %-6s %-9s %-9s %7lld %5lld  %s\n",
                    ScaleName(v.IP).c_str(), v.Connected ? "up" : "down", v.Since.c_str(),
                    v.Activated ? "yes" : "no", static_cast<long long>(v.Sales),
                    static_cast<long long>(v.Duplicates), v.LastSale.c_str());
      out += line;
    }
    if (s.Scales.empty()) out += "(no scale has connected yet)\n";
    out += "\nlast: " + lastSaleLine_ + "\n\n";
    for (const std::string& note : notes_) out += note + "\n";
    std::fputs(out.c_str(), stdout);
    std::fflush(stdout);
  }

 private:
  std::string title_;
  std::string lastSaleLine_;
  std::deque<std::string> notes_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::int64_t>> samples_;
};

}  // namespace

std::unique_ptr<StatusView> StatusView::ForStdout(const std::string& title) {
  if (isatty(STDOUT_FILENO)) return std::make_unique<ScreenView>(title);
  return Lines();
}

std::unique_ptr<StatusView> StatusView::Lines() {
  return std::make_unique<LineView>();
}

}  // namespace scalelink::cli
