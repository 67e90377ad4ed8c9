#pragma once
// What the collector shows of the hall: a row per scale and the totals.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace scalelink::hall {

struct ScaleView {
  std::string IP;
  bool Connected = false;
  // Acknowledged its activation on the current connection; never while the connection is down.
  bool Activated = false;
  std::string Since;  // local time the current connection was first seen
  std::int64_t Sales = 0;
  std::int64_t Duplicates = 0;
  std::string LastSale;      // "1401/09/21 09:30 memory 3 price 4500 weight 1250"
  std::string SinceUtc;      // Since as ISO 8601 UTC
  std::string DownSinceUtc;  // when the connection was seen gone (ISO 8601 UTC); empty while up
  std::uint64_t Row = 0;     // the engine's number of the scale's newest connection
  // When the hall last heard from the scale (ISO 8601 UTC): it connected, handed over a sale,
  // acknowledged an activation or answered a call.
  std::string LastSeenUtc;
  std::string LastError;  // the last call that failed on this scale, with its time
};

// A scale's price list, as the product sync sees it.
struct ScaleSyncStatus {
  std::string IP;
  bool Connected = false;
  std::string State;  // "in-sync", "pending", "failing"
  std::size_t Pending = 0;
  std::int64_t Written = 0;  // memories written since the catalogue last changed
  std::string LastError;
};

struct CollectorStatus {
  std::string Link;  // "port 5001", "COM1 at 9600 baud"
  std::int64_t Stored = 0;
  std::int64_t Duplicates = 0;
  std::int64_t Errors = 0;
  std::int64_t DroppedPieces = 0;      // bytes from scales that formed no whole, verified frame
  std::int64_t ClosedConnections = 0;  // connections closed for sending what is no frame
  std::size_t Pending = 0;             // sales the database has not taken yet
  std::int64_t WriteFailures = 0;      // writes the database refused (each retry counts)
  bool ActivationPaused = false;       // because of those
  std::vector<ScaleView> Scales;       // in the order first seen
  std::deque<std::string> RecentErrors;
  std::vector<ScaleSyncStatus> PriceLists;  // ordered by IP
};

// Local wall-clock time as "HH:MM:SS".
std::string LocalClock();

}  // namespace scalelink::hall
