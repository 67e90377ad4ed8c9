#pragma once
// A PC-side listener on 127.0.0.1 for tests of the simulated scale: it accepts every connection
// on the test thread's event loop and keeps what arrives on each, one entry per arrival.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/tcp_socket.h"

namespace scalelink::sim::test {

// Lets the test thread's events run until done() holds or `ms` of real time have passed.
inline bool WaitFor(const std::function<bool()>& done, int ms = 5000) {
  return platform::EventLoop::Current().RunUntil(done, platform::NowMs() + ms);
}

class PcListener {
 public:
  struct Connection {
    platform::TcpSocket socket;
    std::vector<std::string> arrivals;
    bool closed = false;

    std::string Received() const {
      std::string all;
      for (const std::string& a : arrivals) all += a;
      return all;
    }
    void Send(const std::string& bytes) { socket.SendData(bytes); }
  };

  PcListener() {
    listener_.SetLocalAddress("127.0.0.1");
    listener_.SetLocalPort(0);
    listener_.OnConnectionRequest([this](platform::RequestId request) {
      auto connection = std::make_unique<Connection>();
      Connection* c = connection.get();
      c->socket.Accept(request);
      c->socket.OnDataArrival([c](std::size_t) { c->arrivals.push_back(c->socket.GetData()); });
      c->socket.OnClose([c] { c->closed = true; });
      connections.push_back(std::move(connection));
    });
    listener_.Listen();
  }

  std::uint16_t Port() const { return listener_.LocalPort(); }

  std::vector<std::unique_ptr<Connection>> connections;

 private:
  platform::TcpSocket listener_;
};

}  // namespace scalelink::sim::test
