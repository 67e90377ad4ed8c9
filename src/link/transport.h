#pragma once
// The transports a control exchanges frames over, behind one small interface. Each is given the
// thread's LinkState once; the control picks one by ConnectionType for every command.
//
// How the pieces run into each other. Everything runs on the control's thread; a wait (an
// exchange waiting for its answer, the serial line settling, a command waiting for a pass) lets
// the thread's events run, so these handlers may run inside any wait:
//   - LAN: connection requests (a new ScaleTable row) and arrivals (joined into whole, verified
//     frames; each stored in PacketLog row 1, then accepted as the awaited answer, logged, or
//     announced as a sale);
//   - LAN: the piece timer (a piece of a frame that did not become whole in time is dropped);
//   - serial: port events (characters collected into SerialRxText; the turnaround after a write);
//   - the activation timer's tick (a polling pass: ActivateScale for every scale not activated;
//     on the LAN sent to all at once and collected in one answer wait, LanTransport::ActivateAll);
//   - a sale announcement, with the host's ReceiveSalePacket handler and the scale's
//     re-activation; the re-activation waits until no exchange is waiting;
//   - anything the host posts to the thread's loop.
// Handlers read what the platform delivered before anything that can wait.
//
// From an event (ReceiveSalePacket) or anything else that runs inside a wait, a host may call any
// member of the control. A command inside another's wait keeps the outer Exchange as a copy and
// puts it back when it ends; commands to the scale whose sale is being announced are refused
// with ErrNumber 9, every command while a pass is pending with 8; a serial exchange inside
// another serial exchange gets 2 (the line is taken).
//
// The flags that keep exchanges apart, all in LinkState:
// clang-format off
// | flag                   | set by                                | read by                      |
// |------------------------|---------------------------------------|------------------------------|
// | CommandBusy            | a command around its exchange; a      | the timer tick (the pass     |
// |                        | serial port event (both put back what | waits for a later tick);     |
// |                        | they found)                           | WaitForDuePass               |
// | PollingActive          | the timer tick (a pass is due);       | every command (refuses, 8);  |
// |                        | cleared when the pass has run (every  | serial exchanges and port    |
// |                        | answer collected), or by DeActiveTimer| events (wait for the pass)   |
// |                        | while no pass runs                    |                              |
// | PassRunning            | the pass, while it runs               | WaitForDuePass (a pass       |
// |                        |                                       | beneath is not waited for)   |
// | SaleInProgress, SaleIP | the sale announcement (put back)      | commands (refuse, 9)         |
// | ExchangeDepth          | every waiting exchange (counted)      | commands (keep the outer     |
// |                        |                                       | Exchange); LAN dispatch (a   |
// |                        |                                       | report leaves it alone); the |
// |                        |                                       | re-activation (waits for 0)  |
// | SerialExchangeRunning  | a serial exchange, from opening the   | serial exchanges (refuse, 2) |
// |                        | port to the end of the answer wait    |                              |
// | WaitingAnswer          | the serial answer wait; the receiver  | the receiver, port events,   |
// |                        | clears it on a refusal or a bad frame | serial exchanges (refuse, 2) |
// | TurnaroundArmed        | the port opening; a frame written     | the port's transmit event    |
// clang-format on
#include <cstdint>
#include <string>
#include <string_view>

#include "link/dispatch.h"

namespace scalelink::link {

// How one exchange ended. The control turns it into ErrNumber.
enum class Outcome {
  Answered,     // the awaited answer is in ReceiveBuffer
  NoAnswer,     // nothing valid in time, a check-byte mismatch, or a transport failure
  WrongLength,  // an answer of the wrong length (LAN, while waiting), or a frame left incomplete
  Refused,      // the scale refused the command
  LineBusy,     // the scale is still talking, or another exchange holds the line (serial)
  PortClosed,   // the port could not be opened: nothing was sent (serial)
};

// Something the LAN side did on its own to what a connection sent, for a host that keeps a log.
struct ConnectionNotice {
  enum class Kind {
    PieceDropped,  // bytes that formed no whole, verified frame: never decoded or answered
    Closed,        // the connection kept sending what is no frame and was closed
  };
  Kind What = Kind::PieceDropped;
  std::string IP;
  std::string Detail;  // what it was, in words
};

// What a transport needs of the control it serves.
class TransportClient : public SaleAnnouncer {
 public:
  // The start of every exchange: the control's answer slots, its ErrNumber and ReceiveBuffer.
  virtual void ClearAnswers() = 0;
  // A LAN arrival decided something for the waiting exchange (Answered, WrongLength, Refused).
  virtual void AnswerArrived(Outcome outcome) = 0;
  // The serial port's number (1..4) and speed, read when the port opens.
  virtual std::uint8_t SerialPortNumber() const = 0;
  virtual bool SerialFast() const = 0;
  // Lets events run while a polling pass is due and can still run before this call returns.
  virtual void WaitForDuePass() = 0;
  // Must not let events run.
  virtual void Notice(const ConnectionNotice& notice) = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // One exchange on command row `row` with the request in SendBuffer. `ip` names the scale on
  // the LAN; the serial line has one scale and ignores it.
  virtual Outcome Transact(std::string_view ip, std::uint8_t row) = 0;
};

}  // namespace scalelink::link
