/*
 * Draws the collector's live status screen as plain text lines, and turns keystrokes into
 * scrolling. ApplyKeys changes only the scroll position and the sort order held in ScreenState.
 * RenderScreen reads that state and lays out the parts top to bottom: header lines, a window of
 * scale rows sorted by SortedScales, a position line, the last sale and the newest notes. Every
 * line is cleaned by Printable and cut to the width by Fit. Width is counted in UTF-8 characters,
 * one column each. RenderScreen returns the row count and first row it actually used.
 */
#include "cli/hall_screen.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <tuple>

#include "hall/sale_values.h"

namespace scalelink::cli {

namespace {

using hall::CollectorStatus;
using hall::ScaleView;

// Rows above the table (title, counts, summary, column heads) and below it (position, last sale).
constexpr int kTopLines = 4;
constexpr int kBottomLines = 2;
// The table keeps this many rows (or every scale, when fewer) before notes take lines from it.
constexpr int kTableRowsBeforeNotes = 10;
// The fixed columns of a scale's row; the last sale gets what the width leaves beyond them, and
// its own line only once less than a date and a time would be left.
constexpr std::size_t kFixedColumns = 49;
constexpr std::size_t kLastSaleMinColumns = 16;

// UTF-8 continuation bytes have 10 as their top two bits and never start a character.
bool Continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// No byte of a scale's IP, an error's text or a path reaches the terminal as a control.
std::string Printable(const std::string& text) {
  // Only C0 controls and DEL become '?', which includes ESC. Bytes 0x80 and above pass through, so
  // multi-byte letters stay whole.
  std::string out = text;
  for (char& c : out) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) c = '?';
  }
  return out;
}

std::uint32_t IpNumber(const std::string& ip) {
  in_addr a{};
  return inet_pton(AF_INET, ip.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
}

// A lower rank means a worse state and sorts first: down 0, up but not activated 1, up with an
// error 2, healthy 3.
int Problem(const ScaleView& v) {
  if (!v.Connected) return 0;
  if (!v.Activated) return 1;
  if (!v.LastError.empty()) return 2;
  return 3;
}

// Output longer than the 512-byte buffer is truncated by snprintf rather than overflowing it.
std::string Printf(const char* format, auto... args) {
  char line[512];
  std::snprintf(line, sizeof line, format, args...);
  return line;
}

std::string Row(const ScaleView& v, const ShownZone& zone, std::size_t lastSaleColumns) {
  // An up scale shows when it connected, and a down one when it went down. An empty clock prints
  // "-", and ACT is "-" for a down scale.
  const std::string since = zone.Clock(v.Connected ? v.SinceUtc : v.DownSinceUtc);
  std::string row = Printf("%-15s %-4s %-8s %-3s %7lld %5lld", hall::ScaleName(v.IP).c_str(),
                           v.Connected ? "up" : "down", since.empty() ? "-" : since.c_str(),
                           !v.Connected  ? "-"
                           : v.Activated ? "yes"
                                         : "no",
                           static_cast<long long>(v.Sales), static_cast<long long>(v.Duplicates));
  // The last sale is added only when the width leaves room for it, after two blanks.
  if (lastSaleColumns > 0) row += "  " + Fit(Printable(v.LastSale), lastSaleColumns);
  return row;
}

}  // namespace

// Counts every byte that is not a continuation byte; for example, a four-letter Persian word of 8
// bytes counts 4.
std::size_t Columns(const std::string& text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return !Continuation(c); }));
}

std::string Fit(const std::string& text, std::size_t columns) {
  if (Columns(text) <= columns) return text;
  // Zero columns returns early, which also keeps columns - 1 below from wrapping.
  if (columns == 0) return "";
  std::size_t kept = 0, end = 0;
  while (end < text.size()) {
    // The loop stops at the lead byte of the character numbered columns, so no character is split.
    // For "abcdef" at 4 columns, end stops at 3 and the result is "abc…", exactly 4 columns.
    if (!Continuation(text[end]) && kept++ == columns - 1) break;
    ++end;
  }
  return text.substr(0, end) + "\u2026";
}

void ApplyKeys(const std::string& bytes, std::size_t rows, ScreenState& state) {
  enum Move { kUp, kDown, kPageUp, kPageDown, kHome, kEnd, kOrder };
  static const std::pair<std::string_view, Move> kKeys[] = {
      {"\x1b[A", kUp},        {"\x1bOA", kUp},  {"k", kUp},           {"\x1b[B", kDown},
      {"\x1bOB", kDown},      {"j", kDown},     {"\x1b[5~", kPageUp}, {"b", kPageUp},
      {"\x1b[6~", kPageDown}, {" ", kPageDown}, {"\x1b[H", kHome},    {"\x1bOH", kHome},
      {"\x1b[1~", kHome},     {"g", kHome},     {"\x1b[F", kEnd},     {"\x1bOF", kEnd},
      {"\x1b[4~", kEnd},      {"G", kEnd},      {"s", kOrder}};
  // A page of at least one row keeps PgUp and PgDn moving on a zero-row table.
  const std::size_t page = std::max<std::size_t>(rows, 1);
  // The last window that is still full.
  const std::size_t total = state.Status.Scales.size();
  // For example, with 25 scales and 10 rows, last is 15. Down at 15 stays there, and PgDn from 8
  // lands on 15.
  const std::size_t last = total > page ? total - page : 0;
  state.First = std::min(state.First, last);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const auto* key = std::find_if(std::begin(kKeys), std::end(kKeys),
                                   [&](const auto& k) { return rest.starts_with(k.first); });
    // An unknown byte is dropped alone, so an unlisted escape sequence is consumed one byte at a
    // time.
    if (key == std::end(kKeys)) {
      rest.remove_prefix(1);
      continue;
    }
    rest.remove_prefix(key->first.size());
    std::size_t& first = state.First;
    switch (key->second) {
      case kUp:
        // Subtracting at most first keeps the unsigned position from wrapping below 0.
        first -= std::min<std::size_t>(first, 1);
        break;
      case kDown:
        first = std::min(first + 1, last);
        break;
      case kPageUp:
        first -= std::min(first, page);
        break;
      case kPageDown:
        first = std::min(first + page, last);
        break;
      case kHome:
        first = 0;
        break;
      case kEnd:
        first = last;
        break;
      case kOrder:
        state.Order =
            state.Order == ScaleOrder::ByIp ? ScaleOrder::ProblemsFirst : ScaleOrder::ByIp;
        // Switching the order jumps back to the top, since the old position points into another
        // ordering.
        first = 0;
        break;
    }
  }
}

std::vector<const ScaleView*> SortedScales(const CollectorStatus& status, ScaleOrder order) {
  std::vector<const ScaleView*> sorted;
  sorted.reserve(status.Scales.size());
  for (const ScaleView& v : status.Scales) sorted.push_back(&v);
  const auto key = [order](const ScaleView* v) {
    // The serial scale, with an empty IP, sorts first. IPv4 addresses sort numerically, and the
    // text settles ties, such as non-IPv4 names that all give 0. stable_sort keeps first-seen
    // order for fully equal keys.
    return std::make_tuple(order == ScaleOrder::ProblemsFirst ? Problem(*v) : 0, !v->IP.empty(),
                           IpNumber(v->IP), v->IP);
  };
  std::stable_sort(sorted.begin(), sorted.end(),
                   [&](const ScaleView* a, const ScaleView* b) { return key(a) < key(b); });
  return sorted;
}

Screen RenderScreen(const ScreenState& state, int width, int height, const ShownZone& zone) {
  Screen screen;
  // The last column stays empty: a character there leaves some terminals waiting to wrap.
  const std::size_t columns = width > 1 ? static_cast<std::size_t>(width - 1) : 1;
  // A zero or negative size still yields one column and one line.
  const int lines = std::max(height, 1);
  const CollectorStatus& s = state.Status;
  std::vector<std::string>& out = screen.Lines;
  const auto add = [&](const std::string& line) { out.push_back(Fit(Printable(line), columns)); };

  const long up = state.UpSeconds;
  add(state.Title + "   " + s.Link +
      Printf("   up %02ld:%02ld:%02ld   Ctrl-C stops", up / 3600, up / 60 % 60, up % 60));
  add(Printf("stored %lld   duplicates %lld   %.1f sales/s   errors %lld%s",
             static_cast<long long>(s.Stored), static_cast<long long>(s.Duplicates),
             state.SalesPerSecond, static_cast<long long>(s.Errors),
             s.ActivationPaused ? "   ACTIVATION PAUSED: database not writable" : ""));
  std::size_t upCount = 0, notActivated = 0;
  for (const ScaleView& v : s.Scales) {
    upCount += v.Connected;
    notActivated += v.Connected && !v.Activated;
  }
  add(Printf("scales %zu   up %zu   down %zu   not activated %zu   times %s", s.Scales.size(),
             upCount, s.Scales.size() - upCount, notActivated, zone.Marker(state.Now).c_str()));
  // The last sale needs kFixedColumns + 2 + kLastSaleMinColumns = 67 columns. A 100-wide terminal
  // gives 99 - 51 = 48 columns for it, while a 60-wide one drops the column and its heading.
  const std::size_t lastSaleColumns =
      columns >= kFixedColumns + 2 + kLastSaleMinColumns ? columns - kFixedColumns - 2 : 0;
  add(Printf("%-15s %-4s %-8s %-3s %7s %5s%s", "SCALE", "LINK", "SINCE", "ACT", "SALES", "DUP",
             lastSaleColumns > 0 ? "  LAST SALE" : ""));

  // Notes take what the table leaves; the table keeps a few rows first.
  const std::size_t total = s.Scales.size();
  // The table claims 1 to 10 rows before any note is shown.
  const int tableWanted = static_cast<int>(
      std::min<std::size_t>(std::max<std::size_t>(total, 1), kTableRowsBeforeNotes));
  const int free = lines - kTopLines - kBottomLines;
  // For example, at height 24 with 30 scales, free is 18. Up to 8 notes fit, and with 3 notes the
  // table gets 15 rows.
  const std::size_t notes = std::min<std::size_t>(
      state.Notes.size(), static_cast<std::size_t>(std::max(0, free - tableWanted)));
  screen.Rows = static_cast<std::size_t>(std::max(1, free - static_cast<int>(notes)));
  // The position is clamped here as well and returned in Screen, because scales may have arrived
  // since the last keypress.
  screen.First = total > screen.Rows ? std::min(state.First, total - screen.Rows) : 0;

  const auto sorted = SortedScales(s, state.Order);
  const std::size_t end = std::min(total, screen.First + screen.Rows);
  for (std::size_t i = screen.First; i < end; ++i) add(Row(*sorted[i], zone, lastSaleColumns));
  if (total == 0) add("(no scale has connected yet)");

  const char* order = state.Order == ScaleOrder::ByIp ? "by IP" : "problems first";
  const char* other = state.Order == ScaleOrder::ByIp ? "problems first" : "by IP";
  if (total > screen.Rows) {
    add(Printf("scales %zu-%zu of %zu, %s   Up/Down PgUp/PgDn Home/End scroll   s: %s",
               screen.First + 1, end, total, order, other));
  } else {
    add(Printf("%s   s: %s", order, other));
  }
  add("last: " + (state.LastSale.empty() ? std::string("no sale yet") : state.LastSale));
  // Only the newest notes are shown; older ones are left off when lines are short.
  for (std::size_t i = state.Notes.size() - notes; i < state.Notes.size(); ++i) {
    add(state.Notes[i]);
  }
  // On a very short terminal the table still takes one row, so the lines can outnumber the height.
  // The extra lines are cut from the bottom; at height 3, only the first three header lines
  // remain.
  if (out.size() > static_cast<std::size_t>(lines)) out.resize(static_cast<std::size_t>(lines));
  return screen;
}

}  // namespace scalelink::cli
