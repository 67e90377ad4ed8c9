#pragma once
// The one time zone a program shows its times in: the computer's local time by default, UTC on
// request (--utc). The database and the HTTP API keep UTC; only what a person reads changes.
#include <ctime>
#include <string>

namespace scalelink::cli {

struct ShownZone {
  bool Utc = false;

  // "UTC", or "local UTC+03:30": the marker that goes with the times shown, for the offset in
  // force at `at`.
  std::string Marker(std::time_t at) const;
  // "HH:MM:SS" of an ISO 8601 UTC time ("2024-03-20T08:00:05.123Z"); "" for anything else.
  std::string Clock(const std::string& isoUtc) const;
  // "YYYY-MM-DD HH:MM:SS" of an ISO 8601 UTC time; "" for anything else.
  std::string DateTime(const std::string& isoUtc) const;
  // Now for a log line: "2024-03-20T11:30:05.123+03:30", or "...Z" in UTC.
  std::string Stamp() const;
  // The first and the last millisecond of a day ("YYYY-MM-DD") in this zone, as ISO 8601 UTC
  // text ordered as the stored times are. std::invalid_argument for a malformed day.
  std::string DayStartUtc(const std::string& day) const;
  std::string DayEndUtc(const std::string& day) const;
};

}  // namespace scalelink::cli
