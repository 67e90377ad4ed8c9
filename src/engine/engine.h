#pragma once
// The scale engine: owns the link to the scales and gives its users requests, results and events
// as values. Each scale has a session of its own: one exchange at a time on its connection, its
// own queue of requests behind it and its own answer deadline, so a silent scale holds up only
// what was asked of it. Nothing is shared between sessions and nothing is thread-wide: two
// engines on one thread know nothing of each other.
//
// Guarantees:
// - Everything runs on the thread that created the engine, through that thread's event loop
//   (platform/event_loop.h). Results and events are delivered from that loop, never from inside
//   Submit: a caller may submit again, or destroy the engine's users, from any callback.
// - Every request submitted gets exactly one result: answered, refused, timed out, cancelled
//   (Stop, a lost connection, the engine destroyed), or refused before sending (no such scale,
//   queue full, bad request).
// - A result carries only its own exchange's answer frame, never another's.
// - Only whole frames whose every check byte verifies are handled (link/frame_joiner.h); what is
//   no frame is dropped and told as a Notice, and a connection that keeps sending it is closed
//   (the serial line, which cannot be, is read afresh).
// - Memory is bounded: at most Options::MaxScales sessions (and the serial line's),
//   Options::MaxQueue requests waiting per session, one unfinished frame and kMaxReadyFrames
//   whole frames per connection.
// - The serial line's bytes go through the same receive path as a connection's; what the line
//   brings while the PC writes (its echo, noise) is not taken for the answer.
// - No call waits except Call(), which lets the loop run until its own result is in.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/command_io.h"
#include "link/sale_record.h"

namespace scalelink::engine {

// How one exchange ended.
enum class Status {
  Answered,      // the awaited answer came; Result::Frame holds it
  NoAnswer,      // nothing valid within the answer wait
  WrongLength,   // the awaited code came with the wrong length and nothing better followed
  Refused,       // the scale refused the command (code 85)
  NotConnected,  // no connected scale has this IP: nothing was sent
  QueueFull,     // the scale's session holds Options::MaxQueue requests already: nothing sent
  Cancelled,     // Stop(), the connection lost or taken over, or the engine destroyed
  BadRequest,    // a row no command uses, or a payload longer than the row sends: nothing sent
  LineBusy,      // the serial line never fell quiet for the request to go out: nothing sent
};

// The ErrNumber a control reports for each status (0, 3, 4, 6; 3 for the ones that sent nothing,
// 5 for a bad request, 2 for a busy line).
std::uint8_t ErrNumberOf(Status status);
std::string_view StatusName(Status status);

// One request to one scale: a command row and its payload, as the commands make them.
struct Request {
  std::uint8_t Row = 0;
  link::Request Payload;
};

// A sale report a scale sent: on its own (code 20), or behind the acknowledgement of an
// activation. Records are decoded; a frame whose length byte announces no whole records is
// told as a Notice, not as a report.
struct SaleReport {
  std::string IP;
  std::uint64_t Connection = 0;  // which connection of that IP brought it (see ScaleState)
  std::uint8_t Repeat = 0;       // the frame's second byte: 0 first time, else a resend
  std::vector<link::SaleRecord> Records;
  std::int64_t ArrivedMs = 0;  // the loop clock (platform/clock.h) when its last byte came
  std::string Frame;           // the report's frame as it came, one char per byte
};

struct Result {
  Status Outcome = Status::NoAnswer;
  std::string Frame;  // the answer frame (Answered only), one char per byte
  // For an activation (row 19): the sale records its acknowledgement announced in its length
  // byte (a sale-memory read); a report sent behind the acknowledgement comes as a SaleReport.
  std::uint8_t SaleRecordCount = 0;
  std::uint8_t ErrNumber() const { return ErrNumberOf(Outcome); }
  // The answer read in payload numbering (Answered only).
  link::Answer Answer() const { return link::Answer(Frame, SaleRecordCount); }
};

struct ScaleUp {
  std::string IP;
  std::uint64_t Connection = 0;
};
struct ScaleDown {
  std::string IP;
  std::uint64_t Connection = 0;
  std::string Why;  // "closed by the scale", "taken over by a new connection", ...
};
struct ActivationOutcome {
  std::string IP;
  bool BeforeSale = false;  // 170: the acknowledgement of a report
  Status Outcome = Status::NoAnswer;
};
// Something the engine did on its own about what a connection sent or about a connection.
struct Notice {
  enum class Kind {
    PieceDropped,  // bytes that formed no whole, verified frame, or a report with a bad length
    Closed,        // closed for sending what is no frame
    Refused,       // a connection refused (the table is full)
  };
  Kind What = Kind::PieceDropped;
  std::string IP;
  std::string Detail;
};

// What the engine knows of one scale (its newest connection).
struct ScaleState {
  std::string IP;
  std::uint64_t Connection = 0;  // grows with every accepted connection; 0 for none
  bool Connected = false;
  bool Activated = false;  // acknowledged an activation on this connection
  std::size_t Queued = 0;  // requests waiting or running
  std::int64_t ConnectedAtMs = 0;
};

class Engine {
 public:
  struct Options {
    // A connected scale gets this long to answer (the serial line waits by the row's time).
    std::int64_t AnswerWaitMs = 4000;
    std::size_t MaxScales = 1000;  // sessions (connections) held at once
    std::size_t MaxQueue = 64;     // requests per session, the running one included
    // Every scale not activated on its connection is sent an activation (row 19, byte 0) this
    // often; 0 switches the periodic activation off.
    std::int64_t ActivationIntervalMs = 0;
    // Dead-peer detection on accepted connections (platform/tcp_socket.h); 0: the platform's.
    int KeepaliveIdleS = 0;
    int KeepaliveIntervalS = 0;
    int KeepaliveCount = 0;
  };

  Engine();
  // Throws std::invalid_argument for an answer wait outside 1 ms..1 day, an activation interval
  // outside 0..1 day, or keepalive timings the platform does not take.
  explicit Engine(Options options);
  ~Engine();  // every request still queued gets Cancelled, delivered before it returns
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // LAN: listens on every interface (0: any free port). Throws std::system_error, and
  // std::logic_error after Stop().
  void Listen(std::uint16_t port);
  void StopListening();        // accepted connections stay
  std::uint16_t Port() const;  // the port listened on; 0 while not listening

  // The serial line: one scale on one half-duplex port, its session addressed by the IP text ""
  // (empty). Port 1..4 is the device SCALELINK_COMn names, else /dev/ttyS<n-1>; 115200 baud when
  // fast, else 9600. The session is up (ScaleUp) once the port is open and stays up while it
  // is; requests, activations and reports work on it as on a LAN session, one exchange at a time
  // on the line. A request goes out once the line has been quiet (after an acknowledged
  // activation, for as long as a report behind the acknowledgement may take to begin), with RTS
  // dropped and the characters paced for the scale; its answer is awaited for the row's time on
  // the line, and a frame still arriving then for as long as the LAN waits for a frame's rest.
  // Opening a line while one is open closes that one first (its requests are Cancelled).
  // Throws std::out_of_range for a port outside 1..4, std::system_error when the device cannot
  // be opened, std::logic_error after Stop().
  void OpenSerial(int port, bool fast = false);
  // Cancels the line's requests, closes its port and ends its session (ScaleDown); nothing when
  // no line is open. A port that fails under the engine ends the session the same way.
  void CloseSerial();
  bool SerialOpen() const;

  // Subscribers; each kind may have several, called in the order added.
  void OnSaleReport(std::function<void(const SaleReport&)> handler);
  void OnScaleUp(std::function<void(const ScaleUp&)> handler);
  void OnScaleDown(std::function<void(const ScaleDown&)> handler);
  void OnActivation(std::function<void(const ActivationOutcome&)> handler);
  void OnNotice(std::function<void(const Notice&)> handler);

  // Queues a request on the session of this IP's newest connection; done gets its result from
  // the loop once it has run (or at once, at the next turn, when it cannot be sent).
  using Done = std::function<void(const Result&)>;
  void Submit(std::string_view ip, Request request, Done done);
  // Submit, then let the loop run until the result is in. Safe inside any handler; other
  // sessions' exchanges and events go on meanwhile.
  Result Call(std::string_view ip, Request request);

  // Activation (row 19) as a request; the outcome also goes to OnActivation subscribers and sets
  // the session's Activated. BeforeSale true (170) acknowledges the scale's last report.
  void Activate(std::string_view ip, bool beforeSale, Done done = {});
  // Acknowledges a report: Activate(ip, true) on the connection that brought it; nothing when
  // that connection is gone (the scale sends the report again on its next one): nothing is sent
  // and done, if given, gets Cancelled.
  void Acknowledge(const SaleReport& report, Done done = {});
  // Switches the periodic activation on or off (Options::ActivationIntervalMs while on).
  void SetActivation(bool on);

  // Every scale with a connection now, or that had one, in the order first seen.
  std::vector<ScaleState> Scales() const;
  std::optional<ScaleState> Scale(std::string_view ip) const;

  // No further connections or activations; every queued request is Cancelled and every waiting
  // exchange ends now. Events of what has already arrived are still delivered. Final: requests
  // submitted after it are Cancelled; accepted connections stay open until the engine goes.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace scalelink::engine
