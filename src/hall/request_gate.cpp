#include "hall/request_gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

namespace scalelink::hall {

namespace {

using Clock = std::chrono::steady_clock;

std::system_error Failure(const std::string& what) {
  return std::system_error(errno, std::generic_category(), what);
}

struct Waiting {
  int Fd = -1;
  sockaddr_storage Address{};
  socklen_t Length = 0;
  Clock::time_point Deadline;
};

// Poll wakes the connection again only once more than `seen` bytes are there: a request line
// that comes slowly costs no turns of the loop in between.
void WakeAbove(int fd, std::size_t seen) {
  const int lowat = static_cast<int>(seen + 1);
  setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &lowat, sizeof lowat);
}

// What a connection's first bytes say of its request head.
enum class Head { Coming, Whole, LineTooLong, TooLarge, TooManyFields };

Head Examine(std::string_view peeked, const RequestGate::Options& limits) {
  const std::size_t lineEnd = peeked.find('\n');
  if (lineEnd == std::string_view::npos) {
    return peeked.size() >= limits.MaxRequestLine ? Head::LineTooLong : Head::Coming;
  }
  if (lineEnd + 1 > limits.MaxRequestLine) return Head::LineTooLong;
  // A request without a version has no header fields: the server answers it as it is.
  if (peeked.substr(0, lineEnd).find(" HTTP/") == std::string_view::npos) return Head::Whole;
  std::size_t fields = 0;
  for (std::size_t at = lineEnd + 1;;) {
    const std::size_t end = peeked.find('\n', at);
    if (end == std::string_view::npos) {
      return peeked.size() >= limits.MaxHead ? Head::TooLarge : Head::Coming;
    }
    if (end + 1 > limits.MaxHead) return Head::TooLarge;
    const std::string_view line = peeked.substr(at, end - at);
    if (line.empty() || line == "\r") return Head::Whole;
    if (++fields > limits.MaxHeaderFields) return Head::TooManyFields;
    at = end + 1;
  }
}

// Answers a head past a limit in JSON, as the API answers every error, and closes.
void Refuse(int fd, Head head, const RequestGate::Options& limits) {
  std::string status = "431 Request Header Fields Too Large", why;
  if (head == Head::LineTooLong) {
    status = "414 URI Too Long";
    why = "the request line is longer than " + std::to_string(limits.MaxRequestLine) + " bytes";
  } else if (head == Head::TooManyFields) {
    why = "the request has more than " + std::to_string(limits.MaxHeaderFields) + " header fields";
  } else {
    why = "the request head is longer than " + std::to_string(limits.MaxHead) + " bytes";
  }
  // What has come is read first, so that closing sends the answer rather than a reset.
  char discard[4096];
  while (recv(fd, discard, sizeof discard, MSG_DONTWAIT) > 0) {
  }
  const std::string body = "{\"error\":\"" + why + "\"}\n";
  const std::string reply =
      "HTTP/1.1 " + status +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n" + body;
  const ssize_t sent = send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  static_cast<void>(sent);  // a peer that has gone needs no answer
  shutdown(fd, SHUT_WR);
  close(fd);
}

}  // namespace

RequestGate::RequestGate(const Options& options) : options_(options) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options.Port);
  if (inet_pton(AF_INET, options.Address.c_str(), &address.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + options.Address);
  }
  listen_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listen_ < 0) throw Failure("socket");
  const int on = 1;
  setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  socklen_t length = sizeof address;
  if (bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_, 128) != 0 ||
      getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    const std::system_error e =
        Failure("HTTP on " + options.Address + ":" + std::to_string(options.Port));
    close(listen_);
    if (wake_[0] >= 0) close(wake_[0]);
    throw e;
  }
  port_ = ntohs(address.sin_port);
}

RequestGate::~RequestGate() {
  if (thread_.joinable()) {
    const char stop = 0;
    const ssize_t written = write(wake_[1], &stop, 1);
    static_cast<void>(written);
    thread_.join();
  }
  close(wake_[0]);
  close(wake_[1]);
  close(listen_);
}

void RequestGate::Start(HandOver handOver) {
  handOver_ = std::move(handOver);
  thread_ = std::thread([this] { Run(); });
}

void RequestGate::Run() {
  std::vector<Waiting> waiting;
  std::vector<pollfd> fds;
  std::vector<char> peek(std::max(options_.MaxRequestLine, options_.MaxHead));
  // While accepting fails for want of descriptors the listening socket stays readable; it is left
  // out of the poll for a rest instead of being asked again at once, in a loop that would spin.
  Clock::time_point restUntil{};
  for (;;) {
    const auto now = Clock::now();
    const bool resting = now < restUntil;
    fds.assign({{wake_[0], POLLIN, 0}, {resting ? -1 : listen_, POLLIN, 0}});
    int timeout = -1;
    if (resting) {
      timeout = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(restUntil - now).count() + 1);
    }
    for (const Waiting& w : waiting) {
      fds.push_back({w.Fd, POLLIN | POLLRDHUP, 0});
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(w.Deadline - now).count() + 1;
      timeout = timeout < 0 ? static_cast<int>(std::max<long long>(left, 0))
                            : std::min(timeout, static_cast<int>(std::max<long long>(left, 0)));
    }
    if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;  // stopping

    std::vector<Waiting> still;
    const auto after = Clock::now();
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      Waiting& w = waiting[i];
      if (fds[i + 2].revents == 0) {
        if (after >= w.Deadline) {
          close(w.Fd);
        } else {
          still.push_back(w);
        }
        continue;
      }
      const ssize_t n = recv(w.Fd, peek.data(), peek.size(), MSG_PEEK | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        still.push_back(w);
      } else if (n <= 0) {
        close(w.Fd);  // gone before its request
      } else {
        const Head head = Examine({peek.data(), static_cast<std::size_t>(n)}, options_);
        if (head == Head::Whole) {
          WakeAbove(w.Fd, 0);
          handOver_(w.Fd, reinterpret_cast<const sockaddr*>(&w.Address), w.Length);
        } else if (head != Head::Coming) {
          Refuse(w.Fd, head, options_);
        } else if (fds[i + 2].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
          close(w.Fd);  // it stopped sending in the middle of its request head
        } else {
          WakeAbove(w.Fd, static_cast<std::size_t>(n));
          still.push_back(w);
        }
      }
    }
    waiting.swap(still);

    if (fds[1].revents != 0) {
      for (;;) {
        Waiting w;
        w.Length = sizeof w.Address;
        w.Fd = accept4(listen_, reinterpret_cast<sockaddr*>(&w.Address), &w.Length,
                       SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (w.Fd < 0) {
          if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
            ++acceptFailures_;
            restUntil = Clock::now() + std::chrono::milliseconds(options_.AcceptRestMs);
          }
          break;  // none left, or resting; a connection not taken waits in the queue
        }
        if (waiting.size() >= options_.MaxWaiting) {
          close(w.Fd);
          continue;
        }
        w.Deadline = Clock::now() + std::chrono::milliseconds(options_.WaitingTimeoutMs);
        waiting.push_back(w);
      }
    }
  }
  for (const Waiting& w : waiting) close(w.Fd);
}

}  // namespace scalelink::hall
