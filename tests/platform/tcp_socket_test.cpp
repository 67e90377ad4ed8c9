// Sockets on the loopback: the listener array as the control uses it, and clients as the
// simulated scales use them.
#include "platform/tcp_socket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/event_loop.h"

namespace scalelink::platform {
namespace {

// Each wait gives up this many milliseconds after it starts, so a lost event fails an assertion
// instead of hanging the test.
constexpr std::int64_t kPatienceMs = 5000;

// Element 0 of the array listens on 127.0.0.1. Each connection request adds an element and accepts
// into it, so the first client becomes element 1, the next element 2, and so on. No element is
// ever removed.
class TcpSocketTest : public ::testing::Test {
 protected:
  EventLoop& loop = EventLoop::Current();
  // Counted after `loop` is bound, because members initialise in declaration order, and before
  // SetUp opens the listener. DestroyedSocketsLeaveNoSources compares against it.
  std::size_t sourcesBefore = loop.SourceCount();
  TcpSocketArray server;
  // One (element index, byte count) pair per delivery, in order. Tests that install their own data
  // handler stop filling it.
  std::vector<std::pair<int, std::size_t>> arrivals;
  // When false the request is neither added nor accepted, and the client side then sees the
  // connection closed.
  bool acceptRequests = true;

  void SetUp() override {
    // No local port is set, so Listen takes one from the system. Tests read it back through
    // LocalPort.
    server[0].SetLocalAddress("127.0.0.1");
    server.OnConnectionRequest([this](int, RequestId request) {
      if (!acceptRequests) return;
      // Add returns the index of the new element. The request arrives on element 0, whose index is
      // ignored.
      const int index = server.Add();
      server[index].Accept(request);
    });
    server.OnDataArrival([this](int index, std::size_t n) { arrivals.emplace_back(index, n); });
    server[0].Listen();
    // A fatal failure here ends SetUp, and gtest then skips the test body.
    ASSERT_NE(server[0].LocalPort(), 0);
  }

  bool RunUntil(const std::function<bool()>& done) {
    return loop.RunUntil(done, NowMs() + kPatienceMs);
  }

  // Connects a client and waits until the server has taken it in as element `index`.
  void ConnectClient(TcpSocket& client, int index) {
    // Count includes the listener, so `index` 1 is satisfied once one client has been accepted.
    // Waiting for both ends avoids reading an element that does not exist yet.
    client.Connect("127.0.0.1", server[0].LocalPort());
    ASSERT_TRUE(RunUntil(
        [&] { return client.State() == SocketState::Connected && server.Count() > index; }));
    ASSERT_EQ(server[index].State(), SocketState::Connected);
  }
};

TEST_F(TcpSocketTest, AcceptsAndCarriesBytesBothWays) {
  TcpSocket client;
  ConnectClient(client, 1);
  EXPECT_EQ(server[1].RemoteHostIP(), "127.0.0.1");
  EXPECT_EQ(server[1].RemotePort(), client.LocalPort());

  // The length is given explicitly because the literal contains NUL bytes that would otherwise end
  // it.
  const std::string frame("\x00\x00\x23\x00\x52\xff", 6);  // raw bytes, zeros included
  client.SendData(frame);
  ASSERT_TRUE(RunUntil([&] { return !arrivals.empty(); }));
  EXPECT_EQ(arrivals.front(), std::make_pair(1, frame.size()));
  EXPECT_EQ(server[1].GetData(), frame);
  // GetData hands over everything buffered and leaves the count at zero.
  EXPECT_EQ(server[1].BytesReceived(), 0u);

  std::string back;
  // The reply may come in more than one piece, so each delivery is appended.
  client.OnDataArrival([&](std::size_t) { back += client.GetData(); });
  server[1].SendData("answer");
  ASSERT_TRUE(RunUntil([&] { return back == "answer"; }));
}

TEST_F(TcpSocketTest, PeerCloseEndsTheEventsAndTheWatch) {
  TcpSocket client;
  ConnectClient(client, 1);
  // Counted after the connection is up, so the two lost sources below belong to the two connected
  // ends.
  const std::size_t watched = loop.SourceCount();
  bool closed = false;
  server[1].OnClose([&] { closed = true; });
  client.SendData("last words");
  client.Close();
  ASSERT_TRUE(RunUntil([&] { return closed; }));
  EXPECT_EQ(server[1].State(), SocketState::Closed);
  // Data that came in before the close is still readable after the state reaches Closed.
  EXPECT_EQ(server[1].GetData(), "last words");
  EXPECT_EQ(server[1].RemoteHostIP(), "127.0.0.1") << "the remote IP text is kept";
  EXPECT_EQ(loop.SourceCount(), watched - 2) << "both ends stop being watched";
  EXPECT_THROW(server[1].SendData("x"), std::system_error);
  arrivals.clear();
  // A pump after the close must bring no further delivery for the closed element.
  loop.Pump();
  EXPECT_TRUE(arrivals.empty());
}

TEST_F(TcpSocketTest, SameSocketDeliversAgainInsideANestedWait) {
  // A handler that waits (as an announcement's re-activation exchange does) still gets the next
  // data of its own socket delivered inside that wait.
  TcpSocket client;
  ConnectClient(client, 1);
  std::vector<std::string> seen;
  // This replaces the fixture's handler, so `arrivals` stays empty for this test.
  server.OnDataArrival([&](int index, std::size_t) {
    seen.push_back(server[index].GetData());
    if (seen.size() == 1) {
      client.SendData("ack");
      // The second delivery calls this same handler recursively, inside this wait. By then
      // seen.size() is 2, so the inner call does not wait again.
      RunUntil([&] { return seen.size() == 2; });
    }
  });
  client.SendData("sale");
  ASSERT_TRUE(RunUntil([&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"sale", "ack"}));
}

TEST_F(TcpSocketTest, RequestNotAcceptedIsClosed) {
  acceptRequests = false;
  TcpSocket client;
  bool clientClosed = false;
  client.OnClose([&] { clientClosed = true; });
  client.Connect("127.0.0.1", server[0].LocalPort());
  ASSERT_TRUE(RunUntil([&] { return clientClosed; }));
  // Only the listener remains, because an unaccepted request adds no element.
  EXPECT_EQ(server.Count(), 1);
  // A request id that was never issued is refused.
  EXPECT_THROW(server[0].Accept(12345), std::invalid_argument);
}

TEST_F(TcpSocketTest, ListenOnAPortInUseThrows) {
  TcpSocket second;
  second.SetLocalAddress("127.0.0.1");
  second.SetLocalPort(server[0].LocalPort());
  EXPECT_THROW(second.Listen(), std::system_error);
  // A failed Listen leaves the socket Closed, with the cause kept in LastError.
  EXPECT_EQ(second.State(), SocketState::Closed);
  EXPECT_EQ(second.LastError(), std::errc::address_in_use);
}

TEST_F(TcpSocketTest, ClientBoundToItsOwnLoopbackAddressShowsThatIP) {
  TcpSocket scale2, scale3;
  // Each simulated scale binds its own loopback address before connecting, so the control can tell
  // scales apart by RemoteHostIP.
  scale2.SetLocalAddress("127.0.0.2");
  scale3.SetLocalAddress("127.0.0.3");
  ConnectClient(scale2, 1);
  ConnectClient(scale3, 2);
  EXPECT_EQ(server[1].RemoteHostIP(), "127.0.0.2");
  EXPECT_EQ(server[2].RemoteHostIP(), "127.0.0.3");
}

TEST_F(TcpSocketTest, ReconnectUsesTheRemoteAddressHeld) {
  TcpSocket client;
  ConnectClient(client, 1);
  client.Close();
  EXPECT_EQ(client.State(), SocketState::Closed);
  // With no arguments, Connect uses the host and port held from the earlier call.
  client.Connect();
  // Element 1 is still held after the client closed, so the reconnection becomes element 2 and
  // Count reaches 3.
  ASSERT_TRUE(RunUntil([&] { return server.Count() == 3; }));
  EXPECT_EQ(client.State(), SocketState::Connected);

  // An accepted socket holds the scale's own port, where nobody listens: the attempt fails in
  // its state, not with an exception.
  server[1].Close();
  server[1].Connect();
  ASSERT_TRUE(RunUntil([&] { return server[1].State() != SocketState::Connecting; }));
  EXPECT_EQ(server[1].State(), SocketState::Error);
  EXPECT_EQ(server[1].LastError(), std::errc::connection_refused);
}

TEST_F(TcpSocketTest, MisuseIsReported) {
  // Only element 0 exists, and negative indexes are refused in the same way.
  EXPECT_THROW(server[7], std::out_of_range);
  EXPECT_THROW(server[-1], std::out_of_range);
  TcpSocket unconnected;
  EXPECT_THROW(unconnected.SendData("x"), std::system_error);
  // Host names are not resolved; only dotted IPv4 text is taken.
  EXPECT_THROW(unconnected.Connect("scale.local", 1), std::invalid_argument);
}

TEST_F(TcpSocketTest, EveryByteArrivesWhateverTheSizeOfTheReads) {
  // Less than one read, exactly one, one and a bit, many turns' worth; then a piece that comes
  // after a read which took everything queued must still be noticed.
  for (const std::size_t size : {std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                                 std::size_t{65537}, std::size_t{3} << 20}) {
    SCOPED_TRACE(size);
    std::string payload(size, '\0');
    // The i / 251 term shifts the pattern every 251 bytes, so it does not repeat every 256. Lost,
    // repeated or reordered pieces therefore show up as a mismatch.
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<char>(i * 7 + i / 251);
    std::string got;
    // Installed again on each pass so that it captures this pass's `got`.
    server.OnDataArrival([&](int index, std::size_t) { got += server[index].GetData(); });
    std::promise<void> allArrived;
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    // Read here on the test thread so that the sender never touches `server`.
    const std::uint16_t port = server[0].LocalPort();
    // The sender has a thread (and loop) of its own: a send larger than the kernel's buffers
    // blocks until the receiving loop reads.
    std::thread sender([&, port, done = allArrived.get_future()] {
      try {
        TcpSocket client;
        client.Connect("127.0.0.1", port);
        // If the attempt ends in Error, the SendData below throws and the exception is kept for
        // the test thread.
        EventLoop::Current().RunUntil([&] { return client.State() != SocketState::Connecting; },
                                      NowMs() + kPatienceMs);
        client.SendData(payload);
        // The sender holds back "tail" until the receiver has the whole payload, so the tail is a
        // separate piece after a read that drained the queue.
        done.wait();
        client.SendData("tail");
      } catch (...) {
        failure = std::current_exception();
        // The atomic lets the test thread's predicates stop early. The exception itself is
        // rethrown only after join.
        failed = true;
      }
    });
    const bool whole = RunUntil([&] { return got.size() >= size || failed; });
    // Set even after a timeout, so that the sender's wait returns and join cannot block forever.
    allArrived.set_value();
    // The 4 is the length of "tail".
    const bool tail = whole && RunUntil([&] { return got.size() >= size + 4 || failed; });
    sender.join();
    // Rethrown before the assertions, so a sender error is reported as the cause.
    if (failure) std::rethrow_exception(failure);
    ASSERT_TRUE(whole && tail) << got.size() << " bytes arrived";
    EXPECT_TRUE(got == payload + "tail");
  }
}

TEST_F(TcpSocketTest, AddressTextIsDottedIPv4AndReadsBackTheSame) {
  for (const char* ip : {"127.0.0.1", "127.0.0.9", "127.1.20.255"}) {
    SCOPED_TRACE(ip);
    TcpSocket client;
    client.SetLocalAddress(ip);
    // Count before connecting is the index the next accepted client will get.
    const int index = server.Count();
    ConnectClient(client, index);
    EXPECT_EQ(server[index].RemoteHostIP(), ip);
  }
  // These are refused: too few or too many parts, an octet above 255, a leading zero, a sign,
  // surrounding spaces, an empty part, a host name, and digits that overflow.
  for (const char* text :
       {"127.0.0", "127.0.0.1.", "127.0.0.1.5", "127.0.0.256", "127.0.0.01", "127.0.0.+1",
        "127.0.0.-1", " 127.0.0.1", "127.0.0.1 ", "127..0.1", "localhost", "99999999999.0.0.1"}) {
    SCOPED_TRACE(text);
    TcpSocket socket;
    socket.SetLocalAddress(text);
    EXPECT_THROW(socket.Listen(), std::invalid_argument);
    // A bad local address is refused by Connect even when the remote address is valid.
    EXPECT_THROW(socket.Connect("127.0.0.1", server[0].LocalPort()), std::invalid_argument);
    EXPECT_THROW(socket.Connect(text, server[0].LocalPort()), std::invalid_argument);
    EXPECT_EQ(socket.State(), SocketState::Closed);
  }
}

TEST_F(TcpSocketTest, KeepaliveTimingsOutOfRangeAreRefused) {
  struct Timings {
    int idleS, intervalS, count;
  };
  for (const Timings& t : {Timings{-1, 5, 4}, Timings{1, 0, 4}, Timings{1, 5, 0},
                           Timings{32768, 5, 4}, Timings{1, 32768, 4}, Timings{1, 5, 128}}) {
    SCOPED_TRACE(std::to_string(t.idleS) + "," + std::to_string(t.intervalS) + "," +
                 std::to_string(t.count));
    EXPECT_THROW(server.SetKeepalive(t.idleS, t.intervalS, t.count), std::invalid_argument);
  }
  // The widest timings the systems take, and off: connections still carry data.
  for (const Timings& t : {Timings{32767, 32767, 127}, Timings{0, 0, 0}}) {
    server.SetKeepalive(t.idleS, t.intervalS, t.count);
    TcpSocket client;
    const int index = server.Count();
    ConnectClient(client, index);
    client.SendData("x");
    // The fixture's handler never calls GetData, so the byte stays counted in BytesReceived.
    ASSERT_TRUE(RunUntil([&] { return server[index].BytesReceived() == 1; }));
  }
}

TEST_F(TcpSocketTest, ClosingTheListenerKeepsAcceptedConnections) {
  TcpSocket client;
  ConnectClient(client, 1);
  // Closing element 0 stops listening only; element 1 keeps its connection.
  server[0].Close();
  EXPECT_EQ(server[0].State(), SocketState::Closed);
  client.SendData("still here");
  ASSERT_TRUE(RunUntil([&] { return !arrivals.empty(); }));
  EXPECT_EQ(server[1].GetData(), "still here");
}

TEST_F(TcpSocketTest, SocketMayBeDestroyedInsideItsOwnHandler) {
  auto client = std::make_unique<TcpSocket>();
  ConnectClient(*client, 1);
  int calls = 0;
  client->OnDataArrival([&](std::size_t) {
    ++calls;
    // The socket is destroyed while its own handler is running.
    client.reset();
  });
  server[1].SendData("bye");
  server[1].Close();  // the end of stream is pending when the handler runs
  ASSERT_TRUE(RunUntil([&] { return client == nullptr; }));
  loop.Pump();
  // Exactly one call, so the pending end of stream caused no delivery after the destruction.
  EXPECT_EQ(calls, 1);
}

TEST_F(TcpSocketTest, HandlerMayReplaceItselfWhileItRuns) {
  TcpSocket client;
  ConnectClient(client, 1);
  std::vector<std::string> seen;
  const std::string first(64, 'a');  // held by the handler itself, too long for inline storage
  client.OnDataArrival([&, tag = first](std::size_t) {
    // The handler is replaced while it is still running. Its captured `tag` is still read on the
    // next line.
    client.OnDataArrival([&](std::size_t) { seen.push_back("second:" + client.GetData()); });
    seen.push_back(tag + client.GetData());  // what the replaced handler holds is still there
  });
  server[1].SendData("one");
  ASSERT_TRUE(RunUntil([&] { return seen.size() == 1; }));
  server[1].SendData("two");
  ASSERT_TRUE(RunUntil([&] { return seen.size() == 2; }));
  // The second piece goes only to the replacement handler.
  EXPECT_EQ(seen, (std::vector<std::string>{first + "one", "second:two"}));
}

TEST_F(TcpSocketTest, DestroyedSocketsLeaveNoSources) {
  {
    // The array and the client are destroyed at the end of the block, while the client may still
    // be connecting.
    TcpSocketArray local;
    local[0].SetLocalAddress("127.0.0.1");
    local[0].Listen();
    TcpSocket client;
    client.Connect("127.0.0.1", local[0].LocalPort());
  }
  // The fixture's listener is closed too, so the count can be compared with the one taken before
  // SetUp opened it.
  server[0].Close();
  EXPECT_EQ(loop.SourceCount(), sourcesBefore);
}

}  // namespace
}  // namespace scalelink::platform
