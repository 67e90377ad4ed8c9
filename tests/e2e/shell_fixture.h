#pragma once
// A test that drives `scalelink shell` line by line against simulated scales on 127.0.0.x.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/tcp_socket.h"
#include "shell_process.h"
#include "sim/scale_device.h"

namespace scalelink::testing {

class ShellFixture : public ::testing::Test {
 protected:
  explicit ShellFixture(std::vector<std::string> options = {}) : shell(std::move(options)) {}

  // Sends a line and returns the next line the shell writes.
  std::string Ask(const std::string& line) {
    shell.Send(line);
    return Next();
  }
  std::string Next() {
    auto line = shell.ReadLine();
    EXPECT_TRUE(line.has_value()) << "the shell wrote nothing more";
    return line.value_or("");
  }

  // Opens the shell's listener on a port that was free a moment ago (tried again should another
  // program take it in between). NewPort is a 16-bit integer: high ports travel as negatives.
  std::uint16_t OpenListener() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      std::uint16_t port = 0;
      {
        platform::TcpSocket probe;
        probe.SetLocalAddress("127.0.0.1");
        probe.Listen();
        port = probe.LocalPort();
      }
      const std::string answer =
          Ask("OpenConnection " + std::to_string(static_cast<std::int16_t>(port)));
      if (answer == R"({"call":"OpenConnection","result":null,"ErrNumber":0})") return port;
    }
    ADD_FAILURE() << "no port could be opened";
    return 0;
  }

  static sim::ScaleOptions ScaleAt(std::uint16_t port, const std::string& ip = "127.0.0.2") {
    sim::ScaleOptions options;
    options.LocalAddress = ip;
    options.Port = port;
    options.Notify = nullptr;  // this thread reads pipes, it runs no loop
    return options;
  }

  ShellProcess shell;
};

}  // namespace scalelink::testing
