#pragma once
// A PostgreSQL server of its own for tests and benchmarks: a cluster made by initdb in a fresh
// temporary folder, listening only on a Unix socket in that folder, stopped and removed at the
// end. Run as root, the server runs as user nobody (PostgreSQL refuses root), and the folder is
// given to that user.
//
// Under ctest one server serves every test of the run: tests/pg_test_server starts it before
// them and stops it after (a ctest fixture), and the file $SCALELINK_TEST_PG names its folder.
#include <fcntl.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "hall/temp_dir.h"

namespace scalelink::testing {

class PgServer {
 public:
  // The folder with initdb and pg_ctl (Debian: /usr/lib/postgresql/N/bin), or "" when the
  // server is not installed.
  static std::string BinDir() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    std::string found;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ignored)) {
      const fs::path bin = entry.path() / "bin";
      if (fs::exists(bin / "initdb", ignored) && fs::exists(bin / "pg_ctl", ignored) &&
          bin.string() > found) {
        found = bin.string();  // the newest version
      }
    }
    return found;
  }
  static constexpr const char* kMissing =
      "no PostgreSQL server installed (/usr/lib/postgresql/*/bin/initdb); scripts/deps.sh "
      "installs it";

  // durable: commits reach the disk (fsync), as a production server; tests go faster without.
  explicit PgServer(bool durable = false)
      : temp_(std::make_unique<TempDir>()), dir_(temp_->File("")), durable_(durable) {
    Create();
  }
  // Leaves the server running, and its folder, when this object goes.
  void Keep() {
    keep_ = true;
    if (temp_) temp_->Keep();
  }
  const std::string& Folder() const { return dir_; }
  // The server already running in the folder, left running.
  static std::unique_ptr<PgServer> Running(const std::string& folder) {
    std::unique_ptr<PgServer> server(new PgServer(Attached{}));
    server->dir_ = folder.back() == '/' ? folder : folder + "/";
    server->keep_ = true;
    server->running_ = true;
    server->Owner();
    return server;
  }
  ~PgServer() {
    if (running_ && !keep_) {
      Run({bin_ + "/pg_ctl", "-D", Data(), "-m", "immediate", "-w", "stop"}, false);
    }
  }
  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;

  // Returns once the server takes connections.
  void Start() {
    const std::string settings = "-k " + dir_ + " -c listen_addresses='' -p 5432" +
                                 (durable_ ? "" : " -c fsync=off -c synchronous_commit=off");
    Run({bin_ + "/pg_ctl", "-D", Data(), "-l", dir_ + "server.log", "-o", settings, "-w", "-t",
         "60", "start"});
    running_ = true;
  }
  // Returns once the server has ended; its clients' connections are cut.
  void Stop() {
    Run({bin_ + "/pg_ctl", "-D", Data(), "-m", "fast", "-w", "stop"});
    running_ = false;
  }
  // Stops the server and removes its folder.
  void Remove() {
    if (running_) Run({bin_ + "/pg_ctl", "-D", Data(), "-m", "immediate", "-w", "stop"}, false);
    running_ = false;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // libpq's URI of a database on this server.
  std::string Uri(const std::string& database) const {
    return "postgresql://scalelink@/" + database + "?host=" + dir_ + "&port=5432";
  }
  // A new, empty database; its URI.
  std::string NewDatabase() {
    static std::atomic<int> count{0};
    const std::string name = "t" + std::to_string(getpid()) + "_" + std::to_string(++count);
    Sql("postgres", "CREATE DATABASE " + name);
    return Uri(name);
  }
  // Runs statements in a database; std::runtime_error when the server refuses them.
  void Sql(const std::string& database, const std::string& sql) const {
    PGconn* conn = PQconnectdb(Uri(database).c_str());
    PGresult* res = PQexec(conn, sql.c_str());
    const bool ok =
        PQresultStatus(res) == PGRES_COMMAND_OK || PQresultStatus(res) == PGRES_TUPLES_OK;
    const std::string why = PQerrorMessage(conn);
    PQclear(res);
    PQfinish(conn);
    if (!ok) throw std::runtime_error(sql + ": " + why);
  }

  // One server for the whole test program, started at its first use: the run's when ctest
  // started one.
  static PgServer& Shared() {
    static const std::unique_ptr<PgServer> server = [] {
      const char* folder = std::getenv("SCALELINK_TEST_PG_DIR");
      std::error_code ignored;
      if (folder &&
          std::filesystem::exists(std::string(folder) + "/data/postmaster.pid", ignored)) {
        return Running(folder);
      }
      return std::make_unique<PgServer>();
    }();
    return *server;
  }

 private:
  struct Attached {};
  explicit PgServer(Attached) {}
  // The user the server runs as, when this program runs as root.
  void Owner() {
    if (geteuid() != 0) return;
    const passwd* nobody = getpwnam("nobody");
    if (!nobody) throw std::runtime_error("no user nobody to run the server as");
    uid_ = nobody->pw_uid;
    gid_ = nobody->pw_gid;
  }
  void Create() {
    if (bin_.empty()) throw std::runtime_error(kMissing);
    Owner();
    if (uid_ != 0 && chown(dir_.c_str(), uid_, gid_) != 0) {
      throw std::runtime_error("cannot give the server's folder to nobody");
    }
    Run({bin_ + "/initdb", "-D", Data(), "-U", "scalelink", "--auth=trust", "-N", "-E", "UTF8",
         "--locale=C"});
    Start();
  }
  std::string Data() const { return dir_ + "data"; }
  // Runs a program of the server's as its user and waits for it.
  void Run(std::vector<std::string> args, bool check = true) const {
    if (uid_ != 0) args.insert(args.begin(), {"runuser", "-u", "nobody", "--"});
    const std::string log = dir_ + "tools.log";
    const pid_t pid = fork();
    if (pid == 0) {
      // initdb needs a working folder its user may enter.
      if (chdir(dir_.c_str()) != 0) _exit(126);
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (check && (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
      throw std::runtime_error(args[uid_ != 0 ? 4 : 0] + " failed; see " + log);
    }
  }

  std::unique_ptr<TempDir> temp_;  // removed last
  std::string dir_;                // with a slash at the end
  std::string bin_ = BinDir();
  bool durable_ = false;
  bool keep_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool running_ = false;
};

}  // namespace scalelink::testing
