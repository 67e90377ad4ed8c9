// Starts or stops the PostgreSQL server that every test of a ctest run shares (a ctest fixture):
//   pg_test_server start FOLDER   a new cluster in FOLDER, running when this returns
//   pg_test_server stop FOLDER    stops it and removes FOLDER
// Without the server installed it says so and succeeds: the tests then skip.
#include <cstdio>
#include <exception>
#include <string>

#include "hall/pg_server.h"

int main(int argc, char** argv) {
  using scalelink::testing::PgServer;
  if (argc != 3) {
    std::fprintf(stderr, "usage: pg_test_server start|stop FOLDER\n");
    return 2;
  }
  const std::string command = argv[1], folder = argv[2];
  if (PgServer::BinDir().empty()) {
    std::printf("skipped: %s\n", PgServer::kMissing);
    return 0;
  }
  try {
    if (command == "start") {
      PgServer server(folder, true);
      std::printf("PostgreSQL test server running in %s\n", folder.c_str());
    } else if (command == "stop") {
      PgServer::Running(folder)->Remove();
    } else {
      std::fprintf(stderr, "pg_test_server: start or stop, not %s\n", command.c_str());
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pg_test_server: %s\n", e.what());
    return 1;
  }
  return 0;
}
