// The control's face on its two transports: the published LAN and serial members, and the
// outcome of an exchange turned into ErrNumber.
#include <stdexcept>
#include <string>

#include "control/scale_control.h"
#include "link/lan_transport.h"
#include "link/receiver.h"
#include "link/serial_transport.h"
#include "platform/event_loop.h"
#include "platform/tcp_socket.h"
#include "platform/timer.h"

namespace scalelink {

std::uint8_t ZelvorScaleOCX3::ErrNumberOf(link::Outcome outcome) {
  switch (outcome) {
    case link::Outcome::Answered:
      return ErrNone;
    case link::Outcome::WrongLength:
      return ErrWrongLength;
    case link::Outcome::Refused:
      return ErrRefused;
    case link::Outcome::LineBusy:
      return ErrLineBusy;
    case link::Outcome::PortClosed:
      return ErrNone;  // nothing was sent, and no scale said anything
    case link::Outcome::NoAnswer:
      break;
  }
  return ErrNoAnswer;
}

link::Transport* ZelvorScaleOCX3::TransportFor(TypeEnum type) {
  switch (type) {
    case LAN:
      return lan_.get();
    case RS232:
      return serial_.get();
    default:
      return nullptr;
  }
}

void ZelvorScaleOCX3::AnswerArrived(link::Outcome outcome) {
  errNumber_ = ErrNumberOf(outcome);
}

std::uint8_t ZelvorScaleOCX3::SerialPortNumber() const {
  return commPort_;
}

bool ZelvorScaleOCX3::SerialFast() const {
  return netWork_;
}

void ZelvorScaleOCX3::WaitForDuePass() {
  auto& link = link::Link();
  // A due pass runs at a tick of the timer that finds no command busy. A running pass is beneath
  // this call on the thread's stack, and a busy command or a stopped timer keeps a due one from
  // starting: waiting for either would never end.
  auto due = [this, &link] {
    return link.PollingActive && !link.PassRunning && !link.CommandBusy &&
           activationTimer_->Enabled();
  };
  platform::EventLoop::Current().RunUntil([&due] { return !due(); }, platform::kNoDeadline);
}

void ZelvorScaleOCX3::Notice(const link::ConnectionNotice& notice) {
  if (!onNotice_) return;
  try {
    onNotice_(notice);
  } catch (const std::exception&) {
    // A host's logging failure must not reach the arrival handler.
  }
}

std::int16_t ZelvorScaleOCX3::MaxScaleNO() const {
  return lan_->MaxScaleNO();
}

void ZelvorScaleOCX3::OpenConnection(std::int16_t NewPort) {
  lan_->Listen(static_cast<std::uint16_t>(NewPort));
}

void ZelvorScaleOCX3::SetKeepalive(int idleS, int intervalS, int count) {
  if (idleS < 1) throw std::invalid_argument("keepalive idle time must be at least 1 s");
  lan_->Sockets().SetKeepalive(idleS, intervalS, count);
}

void ZelvorScaleOCX3::CloseConnection() {
  lan_->StopListening();
}

std::uint16_t ZelvorScaleOCX3::ListeningPort() const {
  return lan_->ListeningPort();
}

std::string ZelvorScaleOCX3::ReadIP(std::int16_t Index) const {
  return lan_->ReadIP(Index);
}

bool ZelvorScaleOCX3::ScaleConnected(std::int16_t Index) const {
  return lan_->ScaleConnected(Index);
}

bool ZelvorScaleOCX3::ScaleActivated(std::int16_t Index) const {
  return lan_->ScaleActivated(Index);
}

std::int16_t ZelvorScaleOCX3::SocketIndexOfIP(std::string_view ip) const {
  return lan_->SocketIndexOfIP(ip);
}

platform::TcpSocketArray& ZelvorScaleOCX3::Sockets() {
  return lan_->Sockets();
}

void ZelvorScaleOCX3::TransactLan(std::string_view IPStr, std::uint8_t row) {
  errNumber_ = ErrNumberOf(lan_->Transact(IPStr, row));
}

bool ZelvorScaleOCX3::OpenSerialPort() {
  return serial_->Open();
}

void ZelvorScaleOCX3::CloseSerialPort() {
  serial_->Close();
}

platform::SerialPort& ZelvorScaleOCX3::Serial() {
  return serial_->Port();
}

void ZelvorScaleOCX3::TransactSerial(std::uint8_t row) {
  errNumber_ = ErrNumberOf(serial_->Transact({}, row));
}

void ZelvorScaleOCX3::ManageEVRecieve() {
  serial_->ManageEVRecieve();
}

void ZelvorScaleOCX3::BufferProcessing(std::string_view InputStr) {
  link::BufferProcessing(link::Link(), InputStr);
}

}  // namespace scalelink
