#include "cli/status_view.h"

#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>

#include "cli/hall_screen.h"
#include "cli/stop_signal.h"
#include "platform/event_loop.h"

namespace scalelink::cli {

namespace {

using hall::CollectorStatus;

// What the second Ctrl-C writes on its way out: the cursor back, on a fresh line.
constexpr char kCursorBack[] = "\x1b[?25h\r\n";
constexpr std::size_t kNotes = 6;

void WriteOut(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

class LineView : public StatusView {
 public:
  explicit LineView(ShownZone zone) : zone_(zone) {}
  void Event(const std::string& line) override {
    std::printf("%s %s\n", zone_.Stamp().c_str(), line.c_str());
    std::fflush(stdout);
  }
  void Show(const CollectorStatus&) override {}

 private:
  ShownZone zone_;
};

// The live screen. Only lines that changed are written, over the old ones, with the cursor
// hidden; keys on standard input scroll the table and switch its order.
class ScreenView : public StatusView {
 public:
  ScreenView(std::string title, ShownZone zone) : zone_(zone) {
    state_.Title = std::move(title);
    StopSignal::RestoreTerminalWith(kCursorBack);
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
      // Keys one at a time and unechoed; Ctrl-C still signals.
      termios keys = saved_;
      keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      keys.c_cc[VMIN] = 1;
      keys.c_cc[VTIME] = 0;
      if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0) {
        keysOn_ = true;
        StopSignal::RestoreInputModes(&saved_);
        input_ = platform::EventLoop::Current().AddFd(STDIN_FILENO, platform::kReadable,
                                                      [this](unsigned) { ReadKeys(); });
      }
    }
  }
  ~ScreenView() override { Finish(); }
  void Finish() override {
    if (finished_) return;
    finished_ = true;
    if (input_ != 0) platform::EventLoop::Current().Remove(input_);
    input_ = 0;
    if (keysOn_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
    StopSignal::RestoreInputModes(nullptr);
    StopSignal::RestoreTerminalWith(nullptr);
    // Below the last line drawn, the cursor shown again.
    WriteOut("\x1b[" + std::to_string(std::max<std::size_t>(shown_.size(), 1)) + ";1H\r\n" +
             "\x1b[?25h");
  }
  ScreenView(const ScreenView&) = delete;
  ScreenView& operator=(const ScreenView&) = delete;

  void Event(const std::string& line) override {
    const std::string stamped = zone_.Stamp().substr(11, 8) + ' ' + line;
    // Sales are counted on the screen; notes and errors are listed.
    if (line.rfind("sale ", 0) == 0 || line.rfind("duplicate ", 0) == 0) {
      state_.LastSale = stamped;
      return;
    }
    state_.Notes.push_back(stamped);
    if (state_.Notes.size() > kNotes) state_.Notes.pop_front();
  }

  void Show(const CollectorStatus& s) override {
    const auto now = std::chrono::steady_clock::now();
    // The rate over the last few seconds.
    samples_.emplace_back(now, s.Stored);
    while (samples_.size() > 2 && now - samples_.front().first > std::chrono::seconds(5)) {
      samples_.pop_front();
    }
    const double seconds = std::chrono::duration<double>(now - samples_.front().first).count();
    state_.SalesPerSecond = seconds > 0 ? (s.Stored - samples_.front().second) / seconds : 0;
    state_.UpSeconds = std::chrono::duration_cast<std::chrono::seconds>(now - started_).count();
    state_.Status = s;
    Draw();
  }

 private:
  void ReadKeys() {
    char bytes[64];
    const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
    if (n <= 0) {
      // The terminal has gone (or input ended): no more keys.
      platform::EventLoop::Current().Remove(input_);
      input_ = 0;
      return;
    }
    ApplyKeys(std::string(bytes, static_cast<std::size_t>(n)), rows_, state_);
    Draw();
  }

  void Draw() {
    if (finished_) return;
    winsize size{};
    const bool known = ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0;
    const int width = known ? size.ws_col : 80;
    const int height = known && size.ws_row > 0 ? size.ws_row : 24;
    state_.Now = std::time(nullptr);
    const Screen screen = RenderScreen(state_, width, height, zone_);
    state_.First = screen.First;
    rows_ = screen.Rows;
    std::string out;
    if (width != width_ || height != height_) {
      // A new size: everything again, on a cleared screen.
      out = "\x1b[?25l\x1b[H\x1b[2J";
      shown_.clear();
      width_ = width;
      height_ = height;
    }
    const std::size_t lines = std::max(screen.Lines.size(), shown_.size());
    for (std::size_t i = 0; i < lines; ++i) {
      const bool now = i < screen.Lines.size(), before = i < shown_.size();
      if (now && before && screen.Lines[i] == shown_[i]) continue;
      out += "\x1b[" + std::to_string(i + 1) + ";1H" + (now ? screen.Lines[i] : "") + "\x1b[K";
    }
    shown_ = screen.Lines;
    if (!out.empty()) WriteOut(out);
  }

  ShownZone zone_;
  ScreenState state_;
  std::vector<std::string> shown_;  // what the terminal shows now
  int width_ = 0, height_ = 0;
  std::size_t rows_ = 1;
  termios saved_{};
  bool keysOn_ = false;
  bool finished_ = false;
  platform::EventLoop::SourceId input_ = 0;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::int64_t>> samples_;
};

}  // namespace

std::unique_ptr<StatusView> StatusView::ForStdout(const std::string& title, ShownZone zone) {
  if (isatty(STDOUT_FILENO)) return std::make_unique<ScreenView>(title, zone);
  return Lines(zone);
}

std::unique_ptr<StatusView> StatusView::Lines(ShownZone zone) {
  return std::make_unique<LineView>(zone);
}

}  // namespace scalelink::cli
