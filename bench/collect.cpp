// Durable sale intake: `scalelink collect` (its own process, on the driver's CPU) takes the
// ten-sale reports of 100 simulated scales that push their first report at once and hand over
// the next behind each re-activation; every report is committed to SQLite (WAL,
// synchronous=FULL) in one transaction before its scale is re-activated. Sales per second
// stored, and the collector's CPU per sale. The reference is the disk's own limit for that
// promise: the same rows in synced commits of the same grouping (ten rows each), written by
// plain SQLite calls in this process to the same kind of file.
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_common.h"

namespace scalelink::bench {
namespace {

struct Setup {
  int scales;
  int reports;  // per scale, the pushed one included
  long Sales() const { return 10L * scales * reports; }
};

struct Result {
  double salesPerSecond = 0;
  double cpuUsPerSale = 0;
};

// A fresh directory for one round's database, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "scalelink-bench-XXXXXX");
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string what = error ? error : "sqlite error";
    sqlite3_free(error);
    throw std::runtime_error(what);
  }
}

// The reference: one row per sale, `group` rows to a transaction, synced on commit.
Result RawSqlite(long sales, int group) {
  TempDir dir;
  sqlite3* db = nullptr;
  if (sqlite3_open(dir.File("raw.db").c_str(), &db) != SQLITE_OK) {
    throw std::runtime_error("cannot open the reference database");
  }
  Exec(db, "PRAGMA journal_mode=WAL");
  Exec(db, "PRAGMA synchronous=FULL");
  Exec(db,
       "CREATE TABLE sales (id INTEGER PRIMARY KEY, received_at TEXT, scale_ip TEXT, vazni "
       "INTEGER, sale_date TEXT, sale_time TEXT, memory INTEGER, factor_no INTEGER, price REAL, "
       "weight REAL, is_repeat INTEGER, delivery INTEGER, position INTEGER, report_size INTEGER)");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO sales VALUES (NULL, '2024-03-20T10:15:03.019Z', '127.0.0.2', 1, "
                     "'1401/09/21', '10:15', ?1, ?2, ?3, 1250, 0, ?4, ?5, 10)",
                     -1, &insert, nullptr);
  const double cpu0 = ProcessCpuMs();
  const double t0 = WallMs();
  for (long i = 0; i < sales; ++i) {
    if (i % group == 0) Exec(db, "BEGIN IMMEDIATE");
    sqlite3_bind_int(insert, 1, static_cast<int>(i % 771));
    sqlite3_bind_int(insert, 2, static_cast<int>(i % 2048));
    sqlite3_bind_double(insert, 3, 1000.0 + static_cast<double>(i));
    sqlite3_bind_int64(insert, 4, i / 10);
    sqlite3_bind_int(insert, 5, static_cast<int>(i % 10));
    if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("reference insert failed");
    sqlite3_reset(insert);
    if (i % group == group - 1 || i == sales - 1) Exec(db, "COMMIT");
  }
  const double wall = WallMs() - t0;
  const double cpu = ProcessCpuMs() - cpu0;
  sqlite3_finalize(insert);
  sqlite3_close(db);
  return Result{static_cast<double>(sales) * 1e3 / wall, cpu * 1e3 / static_cast<double>(sales)};
}

bool StartsAfterStamp(const std::string& line, const std::string& word) {
  const std::size_t space = line.find(' ');
  return space != std::string::npos && line.compare(space + 1, word.size(), word) == 0;
}

Result Collect(const Options& o, const Setup& s) {
  TempDir dir;
  // The collector inherits this process's CPU: the driver's side of the placement.
  Peer collect(-1,
               {"collect", "--port", "0", "--db", dir.File("sales.db"), "--lines",
                "--activation-interval", "600000"},
               "scalelink");
  std::string port;
  while (port.empty()) {
    const std::string line = collect.ReadLine();
    if (StartsAfterStamp(line, "listening port ")) port = line.substr(line.rfind(' ') + 1);
  }
  Peer farm(o.peerCpu, {"farm", "--port", port, "--count", std::to_string(s.scales), "--first",
                        "127.0.0.2", "--sales", std::to_string(10 * (s.reports - 1))});
  if (farm.ReadLine() != "ready") throw std::runtime_error("farm not ready");
  farm.Send("go");
  farm.ReadLine();
  for (int connected = 0; connected < s.scales;) {
    if (StartsAfterStamp(collect.ReadLine(), "connected ")) ++connected;
  }

  const double cpu0 = collect.CpuMs();
  const double t0 = WallMs();
  farm.Send("push");
  long stored = 0;
  while (stored < s.Sales()) {
    const std::string line = collect.ReadLine();
    if (StartsAfterStamp(line, "sale ")) ++stored;
    if (StartsAfterStamp(line, "duplicate ") || StartsAfterStamp(line, "error")) {
      throw std::runtime_error("collector: " + line);
    }
  }
  const double wall = WallMs() - t0;
  const double cpu = collect.CpuMs() - cpu0;
  farm.ReadLine();

  collect.Signal(SIGTERM);
  std::string stopped;
  while (!StartsAfterStamp(stopped, "stopped: ")) stopped = collect.ReadLine();
  const std::string expected = "stopped: " + std::to_string(s.Sales()) + " sales stored, 0 ";
  if (stopped.find(expected) == std::string::npos) {
    throw std::runtime_error("collector ended with: " + stopped);
  }
  collect.Finish();
  return Result{static_cast<double>(s.Sales()) * 1e3 / wall,
                cpu * 1e3 / static_cast<double>(s.Sales())};
}

int Run(const Options& o) {
  PrintPlacement("durable sale intake (scalelink collect)", o);
  const Setup s = o.smoke ? Setup{3, 2} : Setup{100, 5};
  std::vector<double> rawRate, ourRate, rawCpu, ourCpu, ratios;
  for (int round = 0; round < o.rounds; ++round) {
    const Result a = RawSqlite(s.Sales(), 10);
    const Result b = Collect(o, s);
    rawRate.push_back(a.salesPerSecond);
    ourRate.push_back(b.salesPerSecond);
    rawCpu.push_back(a.cpuUsPerSale);
    ourCpu.push_back(b.cpuUsPerSale);
    ratios.push_back(b.salesPerSecond / a.salesPerSecond);
  }
  std::printf("%d scales x %d reports of ten sales (%ld sales), %d rounds, medians:\n", s.scales,
              s.reports, s.Sales(), o.rounds);
  std::printf(
      "  raw SQLite, a synced commit per ten  %8.0f sales/s   CPU %7.2f us/sale   rounds: %s\n",
      Median(rawRate), Median(rawCpu), Join(rawRate, 0).c_str());
  std::printf(
      "  scalelink collect                    %8.0f sales/s   CPU %7.2f us/sale   rounds: %s\n",
      Median(ourRate), Median(ourCpu), Join(ourRate, 0).c_str());
  std::printf("  ratio collect/raw                    %8.3f              rounds: %s\n",
              Median(ourRate) / Median(rawRate), Join(ratios, 3).c_str());
  return 0;
}

}  // namespace
}  // namespace scalelink::bench

int main(int argc, char** argv) {
  using namespace scalelink::bench;
  try {
    Options o = ParseOptions(argc, argv, 2, 0);
    if (o.smoke) o.rounds = 1;
    return Run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_collect: %s\n", e.what());
    return 1;
  }
}
