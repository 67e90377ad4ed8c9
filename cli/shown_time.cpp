/*
 * Turns ISO 8601 UTC texts into clock and date-time strings in the shown zone, and a day in that
 * zone into its first and last instants as ISO UTC text. Input goes through ParseUtc to a time_t;
 * Broken and Format then render it with gmtime_r or localtime_r, as ShownZone::Utc selects.
 * Offset, fed the local tm_gmtoff, gives both the marker and the stamp's suffix. No state is kept
 * between calls.
 */
#include "cli/shown_time.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace scalelink::cli {

namespace {

// The instant of an ISO 8601 UTC text, to the second; false when it is none.
bool ParseUtc(const std::string& text, std::time_t& out) {
  std::tm t{};
  char t_sep = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                  &t_sep, &t.tm_hour, &t.tm_min, &t.tm_sec) != 7 ||
      (t_sep != 'T' && t_sep != ' ')) {
    return false;
  }
  // tm counts years from 1900 and months from 0, so "2024-03-20" becomes 124 and 2 before timegm
  // reads it.
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  out = timegm(&t);
  return out != -1;
}

std::tm Broken(std::time_t at, bool utc) {
  std::tm t{};
  if (utc) {
    gmtime_r(&at, &t);
  } else {
    localtime_r(&at, &t);
  }
  return t;
}

std::string Format(std::time_t at, bool utc, const char* format) {
  const std::tm t = Broken(at, utc);
  char text[64];
  std::strftime(text, sizeof text, format, &t);
  return text;
}

// "+03:30" of an offset east of UTC in seconds.
std::string Offset(long seconds) {
  const char sign = seconds < 0 ? '-' : '+';
  if (seconds < 0) seconds = -seconds;
  char text[48];
  // Worked: 12600 seconds gives hour 3 and 210 minutes, 210 % 60 = 30, so "+03:30"; -16200 gives
  // "-04:30".
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", sign, seconds / 3600, seconds / 60 % 60);
  return text;
}

std::string Iso(std::time_t at, int ms) {
  char text[48];
  const std::string day = Format(at, true, "%Y-%m-%dT%H:%M:%S");
  std::snprintf(text, sizeof text, "%s.%03dZ", day.c_str(), ms);
  return text;
}

// Midnight starting the day in the zone: mktime finds the local instant (with its daylight
// saving rule), timegm the UTC one.
std::time_t DayStart(const std::string& day, bool utc) {
  std::tm t{};
  char tail = 0;
  if (std::sscanf(day.c_str(), "%4d-%2d-%2d%c", &t.tm_year, &t.tm_mon, &t.tm_mday, &tail) != 3) {
    throw std::invalid_argument("not a day: \"" + day + "\"");
  }
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  // -1 lets mktime itself decide whether daylight saving is in force at that midnight.
  t.tm_isdst = -1;
  return utc ? timegm(&t) : std::mktime(&t);
}

}  // namespace

std::string ShownZone::Marker(std::time_t at) const {
  if (Utc) return "UTC";
  // The offset is taken at `at` itself, so a time in summer shows the summer offset even when read
  // in winter.
  return "local UTC" + Offset(Broken(at, false).tm_gmtoff);
}

std::string ShownZone::Clock(const std::string& isoUtc) const {
  std::time_t at = 0;
  return ParseUtc(isoUtc, at) ? Format(at, Utc, "%H:%M:%S") : "";
}

std::string ShownZone::DateTime(const std::string& isoUtc) const {
  std::time_t at = 0;
  return ParseUtc(isoUtc, at) ? Format(at, Utc, "%Y-%m-%d %H:%M:%S") : "";
}

std::string ShownZone::Stamp() const {
  const auto now = std::chrono::system_clock::now();
  const std::time_t at = std::chrono::system_clock::to_time_t(now);
  // The milliseconds past the whole second, 0..999, since to_time_t drops them.
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  char text[64];
  const std::string seconds = Format(at, Utc, "%Y-%m-%dT%H:%M:%S");
  std::snprintf(text, sizeof text, "%s.%03d%s", seconds.c_str(), ms,
                Utc ? "Z" : Offset(Broken(at, false).tm_gmtoff).c_str());
  return text;
}

std::string ShownZone::DayStartUtc(const std::string& day) const {
  // Midnight with zero milliseconds: "2024-03-20" in UTC gives "2024-03-20T00:00:00.000Z".
  return Iso(DayStart(day, Utc), 0);
}

std::string ShownZone::DayEndUtc(const std::string& day) const {
  // The next day's midnight, one millisecond back (a day may have 23 or 25 hours).
  std::tm t = Broken(DayStart(day, Utc) + 36 * 3600, Utc);
  char next[48];
  // Thirty-six hours past midnight always lands inside the next day, whether the day had 23, 24 or
  // 25 hours; its fields give that day's date, e.g. "2024-03-20" gives "2024-03-21".
  std::snprintf(next, sizeof next, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  // One second before the next midnight, with 999 milliseconds, is the day's last millisecond:
  // "2024-03-20" in UTC ends at "2024-03-20T23:59:59.999Z".
  return Iso(DayStart(next, Utc) - 1, 999);
}

}  // namespace scalelink::cli
