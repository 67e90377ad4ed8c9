// The serial port over a pseudo-terminal pair: settings, events, and the one-character reads
// the serial transport makes inside its own events.
#include "platform/serial_port.h"

#include <gtest/gtest.h>
#include <stdlib.h>  // setenv

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/clock.h"
#include "platform/event_loop.h"

namespace scalelink::platform {
namespace {

// A real-time limit on each RunUntil, so a test that gets nothing fails instead of hanging.
constexpr std::int64_t kPatienceMs = 5000;

TEST(SerialSettingsTest, ParsesWellFormedText) {
  struct Case {
    const char* text;
    int baud;
    char parity;
    int dataBits;
    int stopBits;
  };
  // Parity comes back in lower case: "E" gives 'e'.
  const Case cases[] = {{"9600,n,8,1", 9600, 'n', 8, 1},
                        {"115200,n,8,1", 115200, 'n', 8, 1},
                        {"19200,E,7,2", 19200, 'e', 7, 2}};
  for (const Case& c : cases) {
    const SerialSettings s = SerialSettings::Parse(c.text);
    EXPECT_EQ(s.baud, c.baud) << c.text;
    EXPECT_EQ(s.parity, c.parity) << c.text;
    EXPECT_EQ(s.dataBits, c.dataBits) << c.text;
    EXPECT_EQ(s.stopBits, c.stopBits) << c.text;
  }
}

TEST(SerialSettingsTest, RejectsMalformedText) {
  // Refused: empty text, too few or too many fields, an empty or two-letter parity, a letter in
  // the baud, a leading space, an unknown parity, 9 data bits, 3 stop bits, a 9601 baud, a
  // negative baud, and semicolons as separators.
  for (const char* text : {"", "9600", "9600,n,8", "9600,n,8,1,x", "9600,,8,1", "9600,nn,8,1",
                           "96OO,n,8,1", " 9600,n,8,1", "9600,x,8,1", "9600,n,9,1", "9600,n,8,3",
                           "9601,n,8,1", "-9600,n,8,1", "9600;n;8;1"}) {
    EXPECT_THROW(SerialSettings::Parse(text), std::invalid_argument) << '"' << text << '"';
  }
}

TEST(SerialPortPathTest, EnvironmentNamesTheDeviceElseTtyS) {
  ::unsetenv("SCALELINK_COM3");
  // With no variable set, port 3 gives ttyS2: the number minus one.
  EXPECT_EQ(SerialPort::DevicePath(3), "/dev/ttyS2");
  ::setenv("SCALELINK_COM3", "/dev/pts/77", 1);
  EXPECT_EQ(SerialPort::DevicePath(3), "/dev/pts/77");
  ::unsetenv("SCALELINK_COM3");
  // 0, 5 and -1 are refused with std::out_of_range.
  for (int bad : {0, 5, -1}) EXPECT_THROW(SerialPort::DevicePath(bad), std::out_of_range);
  SerialPort port;
  EXPECT_THROW(port.SetCommPort(5), std::out_of_range);
  // The refused 5 leaves the port at its default, 1.
  EXPECT_EQ(port.CommPort(), 1);
}

class SerialPortTest : public ::testing::Test {
 protected:
  EventLoop& loop = EventLoop::Current();
  // line is declared before port, so the port is destroyed, and closed, before the pseudo-terminal
  // goes.
  PseudoTerminalPair line;
  SerialPort port;

  // The variable is set before the port is given number 2 and opened, so it opens the
  // pseudo-terminal's slave end.
  void SetUp() override {
    ::setenv("SCALELINK_COM2", line.SlavePath().c_str(), 1);
    port.SetCommPort(2);
    port.SetSettings("115200,n,8,1");
    port.Open();
  }
  void TearDown() override { ::unsetenv("SCALELINK_COM2"); }

  bool RunUntil(const std::function<bool()>& done) {
    return loop.RunUntil(done, NowMs() + kPatienceMs);
  }
};

TEST_F(SerialPortTest, OpensWithItsSettingsAndChangesThemWhileOpen) {
  EXPECT_TRUE(port.IsOpen());
  // LineBaud reads the speed as set on the line, so changes made while the port is open are seen
  // there.
  EXPECT_EQ(line.LineBaud(), 115200);
  port.SetSettings("9600,n,8,1");
  EXPECT_EQ(line.LineBaud(), 9600);
  EXPECT_THROW(port.SetSettings("9600,n,8"), std::invalid_argument);
  // The refused settings leave the previous ones in place.
  EXPECT_EQ(port.Settings(), "9600,n,8,1");
}

TEST_F(SerialPortTest, WriteReachesTheLineAndRaisesATransmitEvent) {
  int sends = 0;
  port.OnComm([&] {
    if (port.LastEvent() == SerialEvent::Send) ++sends;
  });
  // The length is given, as the frame holds NUL bytes; it also holds LF, CR and 0xff, which must
  // arrive unchanged.
  const std::string frame("\x00\x00\x23\x00\x52\x0a\x0d\xff", 8);  // raw: no newline mapping
  port.Write(frame);
  ASSERT_TRUE(RunUntil([&] { return line.ReceivedCount() == frame.size() && sends > 0; }));
  EXPECT_EQ(line.TakeReceived(), frame);
  // One Write raises exactly one Send event.
  EXPECT_EQ(sends, 1);
}

TEST_F(SerialPortTest, OneCharacterPerReceiveEventCollectsEverything) {
  // The transport's handler: one character per event, letting events run before it reads.
  std::string collected;
  int depth = 0, deepest = 0;
  port.OnComm([&] {
    if (port.LastEvent() != SerialEvent::Receive) return;
    deepest = std::max(deepest, ++depth);
    port.SetInputLength(1);
    // Pumping before reading lets other events run first; a nested call that came from the same
    // unread characters would raise depth to 3.
    loop.Pump();
    collected += port.Read();
    --depth;
  });
  // The length is given, as the packet holds bytes a C string cannot carry.
  const std::string packet(
      "\x01\x02\x14\x0a\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc"
      "\xdd\xee\xff",
      20);
  line.Write(packet);
  ASSERT_TRUE(RunUntil([&] { return collected.size() == packet.size(); }));
  EXPECT_EQ(collected, packet);
  EXPECT_LE(deepest, 2) << "the same characters must not raise nested events";
  EXPECT_EQ(port.InBufferCount(), 0);
}

TEST_F(SerialPortTest, CharactersWaitInTheInputBuffer) {
  int receives = 0;
  // The handler counts Receive events but reads nothing, so the three characters stay buffered.
  port.OnComm([&] { receives += port.LastEvent() == SerialEvent::Receive; });
  line.Write("abc");
  ASSERT_TRUE(RunUntil([&] { return receives > 0; }));
  EXPECT_EQ(port.InBufferCount(), 3);
  loop.Pump();
  EXPECT_EQ(receives, 1) << "a handler that reads nothing is not called again for the same data";
  port.SetInputLength(2);
  // An input length of 2 takes two characters; 0 then takes all that remain, and a read with
  // nothing buffered gives an empty string.
  EXPECT_EQ(port.Read(), "ab");
  port.SetInputLength(0);
  EXPECT_EQ(port.Read(), "c");
  EXPECT_EQ(port.Read(), "");
}

TEST_F(SerialPortTest, RtsOnAPseudoTerminalIsNotAnError) {
  port.SetRts(true);
  EXPECT_TRUE(port.Rts());
  port.SetRts(false);
  EXPECT_FALSE(port.Rts());
}

TEST_F(SerialPortTest, ClosesAndReopens) {
  port.Close();
  EXPECT_FALSE(port.IsOpen());
  // Writing to a closed port throws std::logic_error; once reopened, the same port writes again.
  EXPECT_THROW(port.Write("x"), std::logic_error);
  port.Open();
  EXPECT_TRUE(port.IsOpen());
  port.Write("x");
  ASSERT_TRUE(RunUntil([&] { return line.ReceivedCount() == 1; }));
}

TEST_F(SerialPortTest, QuietTimeWaitOnAVirtualClock) {
  // The serial transport's wait: every port event restarts the stopwatch; the wait ends once the
  // line has been quiet for the limit. Characters still in the kernel are seen before virtual
  // time moves on.
  VirtualClock clock;
  Stopwatch& stopwatch = Stopwatch::Current();
  std::string heard;
  port.OnComm([&] {
    stopwatch.Restart();
    heard += port.Read();
  });
  stopwatch.Restart();
  const std::int64_t t0 = NowMs();
  line.Write("answer");
  EXPECT_FALSE(WaitOnStopwatch([] { return false; }, 150));
  EXPECT_EQ(heard, "answer");
  // The wait ends 151 ms after the last event; the last event may come after t0, so at least 151
  // have passed since then.
  EXPECT_GE(NowMs() - t0, 151);
  EXPECT_EQ(stopwatch.ElapsedMs(), 151);
}

// other is destroyed by its own first event; the events still pending, a receive after the
// transmit, must not reach it.
TEST_F(SerialPortTest, PortMayBeDestroyedInsideItsOwnEvent) {
  auto other = std::make_unique<SerialPort>();
  port.Close();  // the device takes one user at a time
  other->SetCommPort(2);
  other->Open();
  int calls = 0;
  other->OnComm([&] {
    ++calls;
    other.reset();
  });
  other->Write("x");  // a transmit event, and receive events to follow
  line.Write("abc");
  ASSERT_TRUE(RunUntil([&] { return other == nullptr; }));
  // One more Pump, so any event left for the destroyed port would have run by now.
  loop.Pump();
  EXPECT_EQ(calls, 1);
}

TEST(SerialPortOpenTest, MissingDeviceThrows) {
  ::setenv("SCALELINK_COM4", "/nonexistent/tty", 1);
  SerialPort port;
  port.SetCommPort(4);
  // A path that does not exist fails to open with std::system_error, and the port stays closed.
  EXPECT_THROW(port.Open(), std::system_error);
  EXPECT_FALSE(port.IsOpen());
  ::setenv("SCALELINK_COM4", "/dev/null", 1);  // exists, but is no terminal
  // /dev/null opens but is not a terminal, so Open still throws and leaves the port closed.
  EXPECT_THROW(port.Open(), std::system_error);
  EXPECT_FALSE(port.IsOpen());
  ::unsetenv("SCALELINK_COM4");
}

}  // namespace
}  // namespace scalelink::platform
