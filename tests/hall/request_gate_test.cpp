#include "hall/request_gate.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace scalelink::hall {
namespace {

using Clock = std::chrono::steady_clock;

template <typename Condition>
bool WaitFor(Condition condition) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Takes every descriptor the process may still open, under a lowered limit, and gives them back.
class NoDescriptorsLeft {
 public:
  NoDescriptorsLeft() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit low = saved_;
    low.rlim_cur = 256;
    setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = dup(0)) >= 0;) taken_.push_back(fd);
  }
  ~NoDescriptorsLeft() { GiveBack(); }
  void GiveBack() {
    for (int fd : taken_) close(fd);
    taken_.clear();
    setrlimit(RLIMIT_NOFILE, &saved_);
  }

 private:
  rlimit saved_{};
  std::vector<int> taken_;
};

// Out of descriptors, a pending connection keeps the listening socket readable while accept
// fails; the gate must rest instead of spinning, and serve the connection once it can.
TEST(RequestGate, OutOfDescriptorsItRestsAndThenServesTheWaitingConnection) {
  RequestGate::Options options;
  options.AcceptRestMs = 50;
  RequestGate gate(options);
  gate.Start([](int fd, const sockaddr*, socklen_t) {
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    static_cast<void>(send(fd, reply.data(), reply.size(), MSG_NOSIGNAL));
    close(fd);
  });

  const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  NoDescriptorsLeft full;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(gate.Port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
  ASSERT_EQ(send(client, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));

  ASSERT_TRUE(WaitFor([&] { return gate.AcceptFailures() >= 1; })) << "accept never failed";
  const auto first = Clock::now();
  ASSERT_TRUE(WaitFor([&] { return gate.AcceptFailures() >= 5; }));
  // Four rests lie between the first failure and the fifth (one is allowed for seeing the first
  // late); a spinning loop takes microseconds for them.
  EXPECT_GE(Clock::now() - first, std::chrono::milliseconds(3 * options.AcceptRestMs));

  full.GiveBack();
  pollfd answer{client, POLLIN, 0};
  ASSERT_EQ(poll(&answer, 1, 10000), 1) << "the waiting connection was never served";
  char buffer[64] = {};
  ASSERT_GT(recv(client, buffer, sizeof buffer - 1, 0), 0);
  EXPECT_EQ(std::string(buffer).rfind("HTTP/1.1 200", 0), 0u) << buffer;
  close(client);
}

}  // namespace
}  // namespace scalelink::hall
