#pragma once
// The HTTP API's listening socket. A connection is handed to the HTTP server once the head of its
// first request (request line and header fields) has come whole within limits; one whose request
// line runs past its limit gets a JSON 414 here and is closed, one whose head does a JSON 431, so
// that they are answered like every other API error (the server's own answers to those are HTML
// pages, which it has no way to change). The head limits sit well below what the server's
// connection memory holds. Later requests on a kept-alive connection no longer pass here: past
// the server's own limit they get its page. Runs on a thread of its own; waits in poll() only.
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace scalelink::hall {

class RequestGate {
 public:
  struct Options {
    std::string Address = "127.0.0.1";
    std::uint16_t Port = 0;             // 0: any free port
    std::size_t MaxRequestLine = 8192;  // bytes, line end included
    std::size_t MaxHead = 16384;        // request line, header fields and the blank line
    std::size_t MaxHeaderFields = 100;
    std::size_t MaxWaiting = 256;  // connections whose request head has not come yet
    int WaitingTimeoutMs = 30000;  // how long one may take to send its head
    int AcceptRestMs = 100;        // out of descriptors: how long to leave new connections queued
  };
  // handOver takes a connection whose request head is whole (and closes it in the end).
  using HandOver = std::function<void(int fd, const sockaddr* address, socklen_t length)>;

  // std::system_error when the address cannot be listened on.
  explicit RequestGate(const Options& options);
  ~RequestGate();  // stops taking connections; those still waiting are closed
  RequestGate(const RequestGate&) = delete;
  RequestGate& operator=(const RequestGate&) = delete;

  std::uint16_t Port() const { return port_; }
  // Accepts that failed because the process or system had no descriptor to give.
  int AcceptFailures() const { return acceptFailures_.load(); }
  // Starts taking connections.
  void Start(HandOver handOver);

 private:
  void Run();

  Options options_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  HandOver handOver_;
  std::thread thread_;
  std::atomic<int> acceptFailures_{0};
};

}  // namespace scalelink::hall
