#include "link/link_state.h"

#include <stdexcept>

namespace scalelink::link {

namespace {
// Growth step once the log is full: large enough that appends rarely reallocate.
constexpr std::size_t kGrowthRows = 10000;
}  // namespace

PacketRecord& PacketLog::operator()(std::size_t row) {
  if (!Has(row))
    throw std::out_of_range("packet log row " + std::to_string(row) + " does not exist");
  return rows_[row - 1];
}

const PacketRecord& PacketLog::operator()(std::size_t row) const {
  if (!Has(row))
    throw std::out_of_range("packet log row " + std::to_string(row) + " does not exist");
  return rows_[row - 1];
}

PacketRecord& PacketLog::Grow(std::size_t row) {
  if (row == 0) throw std::out_of_range("packet log rows are numbered from 1");
  if (row > rows_.size()) rows_.resize((row / kGrowthRows + 1) * kGrowthRows);
  return rows_[row - 1];
}

namespace {
LinkState& ThreadLinkState() {
  thread_local LinkState state;
  return state;
}
}  // namespace

LinkState& Link() {
  // A plain pointer needs no initialization guard: every access after the first is one load.
  thread_local LinkState* state = nullptr;
  if (state == nullptr) state = &ThreadLinkState();
  return *state;
}

SavedExchange::SavedExchange(LinkState& state)
    : state_(state),
      currentIP_(state.CurrentIP),
      currentCommand_(state.CurrentCommand),
      expectedAnswerCode_(state.ExpectedAnswerCode),
      expectedAnswerLength_(state.ExpectedAnswerLength),
      receivePosition_(state.ReceivePosition),
      commandTimeout_(state.CommandTimeout),
      waitLimit_(state.WaitLimit),
      frameAddress_(state.FrameAddress),
      saleRecordCount_(state.SaleRecordCount),
      answerOk_(state.AnswerOk),
      waitingAnswer_(state.WaitingAnswer),
      frameInProgress_(state.FrameInProgress),
      scaleRefused_(state.ScaleRefused),
      answerIndex_(state.AnswerIndex),
      acceptedAnswer_(state.AcceptedAnswer) {}

SavedExchange::~SavedExchange() {
  state_.CurrentIP = std::move(currentIP_);
  state_.CurrentCommand = currentCommand_;
  state_.ExpectedAnswerCode = expectedAnswerCode_;
  state_.ExpectedAnswerLength = expectedAnswerLength_;
  state_.ReceivePosition = receivePosition_;
  state_.CommandTimeout = commandTimeout_;
  state_.WaitLimit = waitLimit_;
  state_.FrameAddress = frameAddress_;
  state_.SaleRecordCount = saleRecordCount_;
  state_.AnswerOk = answerOk_;
  state_.WaitingAnswer = waitingAnswer_;
  state_.FrameInProgress = frameInProgress_;
  state_.ScaleRefused = scaleRefused_;
  state_.AnswerIndex = answerIndex_;
  state_.AcceptedAnswer = std::move(acceptedAnswer_);
}

}  // namespace scalelink::link
