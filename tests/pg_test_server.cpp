// Starts or stops the PostgreSQL server that every test of a ctest run shares (a ctest fixture):
//   pg_test_server start STATE   a new server in a temporary folder, running when this returns;
//                                STATE (a file) gets the folder's name
//   pg_test_server stop STATE    stops it and removes the folder and STATE
// A server that cannot be started is reported and left to the tests: each test program then
// starts its own and shows why that fails, or skips where no server is installed.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "hall/pg_server.h"

int main(int argc, char** argv) {
  using scalelink::testing::PgServer;
  if (argc != 3) {
    std::fprintf(stderr, "usage: pg_test_server start|stop STATE\n");
    return 2;
  }
  const std::string command = argv[1], state = argv[2];
  if (PgServer::BinDir().empty()) {
    std::printf("skipped: %s\n", PgServer::kMissing);
    return 0;
  }
  try {
    if (command == "start") {
      PgServer server;
      server.Keep();
      std::ofstream(state) << server.Folder() << '\n';
      std::printf("PostgreSQL test server running in %s\n", server.Folder().c_str());
    } else if (command == "stop") {
      std::string folder;
      std::getline(std::ifstream(state), folder);
      std::error_code ignored;
      std::filesystem::remove(state, ignored);
      if (!folder.empty() && std::filesystem::exists(folder, ignored)) {
        PgServer::Running(folder)->Remove();
      }
    } else {
      std::fprintf(stderr, "pg_test_server: start or stop, not %s\n", command.c_str());
      return 2;
    }
  } catch (const std::exception& e) {
    std::printf("pg_test_server: %s\n", e.what());
  }
  return 0;
}
