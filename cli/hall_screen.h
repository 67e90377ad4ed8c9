#pragma once
// The collector's live screen as text: a pure function of the hall's state, the terminal's size
// and the time zone shown, so every size is tried without a terminal. Drawing it is
// status_view.cpp's job.
#include <cstddef>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include "cli/shown_time.h"
#include "hall/hall_status.h"

namespace scalelink::cli {

enum class ScaleOrder {
  ByIp,           // numerically, the serial scale first
  ProblemsFirst,  // down, then not activated, then with a failed call; by IP within each
};

struct ScreenState {
  std::string Title;  // "scalelink collect   hall north   sales.db"
  hall::CollectorStatus Status;
  double SalesPerSecond = 0;
  long UpSeconds = 0;
  std::string LastSale;           // the newest sale's event line, stamped
  std::deque<std::string> Notes;  // the newest notes and errors, stamped, oldest first
  ScaleOrder Order = ScaleOrder::ByIp;
  std::size_t First = 0;  // the first scale shown, counted in Order
  std::time_t Now = 0;    // for the zone's marker
};

struct Screen {
  std::vector<std::string> Lines;  // at most height lines, none wider than width - 1 columns
  std::size_t First = 0;           // the first scale shown (State.First, kept within reach)
  std::size_t Rows = 0;            // how many scale rows fit
};

Screen RenderScreen(const ScreenState& state, int width, int height, const ShownZone& zone);

// Keys read from the terminal move the window over the scales (arrows, PgUp/PgDn, Home/End, and
// j k space b g G) or switch the order (s); rows is how many scale rows the screen shows. Other
// bytes are passed over.
void ApplyKeys(const std::string& bytes, std::size_t rows, ScreenState& state);

// The scales in the order asked for.
std::vector<const hall::ScaleView*> SortedScales(const hall::CollectorStatus& status,
                                                 ScaleOrder order);

// How many columns a UTF-8 text takes (one per character), and the text cut to `columns`, its
// last character "…" when something was cut.
std::size_t Columns(const std::string& text);
std::string Fit(const std::string& text, std::size_t columns);

}  // namespace scalelink::cli
