#pragma once
// The PC's half of the protocol for tests of the simulated scale: requests assembled from the
// command table as the control assembles them, and the control's receive paths run on answers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "link/command_table.h"
#include "link/dispatch.h"
#include "link/frame.h"
#include "link/frame_layout.h"
#include "link/receiver.h"

namespace scalelink::sim::test {

using Bytes = std::vector<std::uint8_t>;

inline std::unique_ptr<link::LinkState> PcState() {
  auto state = std::make_unique<link::LinkState>();
  link::BuildCommandTable(*state);
  return state;
}

// The request for `row` with its payload in SendBuffer. Only the memory write sets its own
// payload length (21 or 29); every other row sends what the table says.
inline std::string PcRequest(std::uint8_t row, const Bytes& payload = {}) {
  auto state = PcState();
  if (!payload.empty()) link::FillPayload(*state, payload);
  if (row == link::WriteDirectMemory) {
    link::CommandDescriptor& d = state->CommandTable(row);
    d.PayloadLength = static_cast<std::uint8_t>(payload.size());
    d.SentBytes = static_cast<std::uint8_t>(link::FrameLength(d.PayloadLength) - 5);
  }
  return link::AssembleRequest(*state, row);
}

// A payload each row accepts, so every row can be sent.
inline Bytes SamplePayload(std::uint8_t row) {
  switch (row) {
    case link::WriteDescription:
      return Bytes(96, 44);
    case link::WriteFactorNumber:
      return {1, 44};
    case link::WriteScaleInfo:
      return {50, 65, 59, 107, 77, 110, 126, 8, 67, 127, 111};
    case link::WriteClockDate:
      return {30, 14, 31, 6, 90};
    case link::WriteDirectMemory: {
      Bytes memory = {0, 5, 170, 1, 2};  // memory 5, a product named "12"
      memory.resize(memory.size() + 13, 44);
      memory.insert(memory.end(), {0, 1, 0});  // unit price 256
      return memory;
    }
    case link::ReadDirectMemory:
      return {0, 5};
    case link::WritePavilionNumber:
      return {3, 120};
    default:
      return Bytes(link::BuiltInRow(row).PayloadLength, 0);
  }
}

// Runs the serial frame receiver over an answer to `row`: true when it completes the frame.
inline bool SerialReceiverAccepts(std::uint8_t row, const std::string& answer) {
  auto pc = PcState();
  link::ClearReceiveBuffer(*pc);
  link::ResetReceiveState(*pc);
  link::LoadRow(*pc, row);
  pc->InFlight.WaitingAnswer = true;
  for (char c : answer) link::ReceiveByte(*pc, static_cast<std::uint8_t>(c));
  return pc->InFlight.AnswerOk && !pc->InFlight.FrameInProgress;
}

struct RecordingAnnouncer : link::SaleAnnouncer {
  void AnnounceSalePacket(std::size_t row) override { rows.push_back(row); }
  std::vector<std::size_t> rows;
};

// What the LAN arrival handler makes of one arrival that answers `row` from `ip`.
inline link::LanMessage LanDispatch(link::LinkState& pc, std::uint8_t row, const std::string& ip,
                                    const std::string& arrival, link::SaleAnnouncer& announcer) {
  link::ResetReceiveState(pc);
  link::LoadRow(pc, row);
  pc.InFlight.CurrentIP = ip;
  pc.PacketCount = 1;
  pc.Log(1) = link::PacketRecord{ip, arrival, 0, false, 0};
  return link::DispatchLanMessage(pc, 1, announcer);
}

}  // namespace scalelink::sim::test
