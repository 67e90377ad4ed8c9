// Scale activation: the single activation exchange, the activation timer and its polling pass.
#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_values.h"
#include "control/scale_control.h"
#include "link/command_table.h"
#include "link/frame.h"
#include "link/lan_transport.h"
#include "link/link_state.h"
#include "platform/event_loop.h"
#include "platform/timer.h"
#include "values/scoped.h"

namespace scalelink {

bool ZelvorScaleOCX3::ActivateScale(std::string_view IPStr, bool BeforSale) {
  return RunCommand(
      IPStr, commands::kActivateScale, [BeforSale] { return commands::FillSaleRequest(BeforSale); },
      nullptr);
}

bool ZelvorScaleOCX3::ActivateScale2(std::string_view /*IPStr*/, bool /*BeforSale*/) {
  return false;
}

void ZelvorScaleOCX3::ActiveTimer() {
  auto& table = link::Link().ScaleTable;
  for (int i = 1; i <= MaxScaleNO(); ++i) table[i].Activated = false;
  activationTimer_->SetEnabled(true);
  link::Link().ActivationEnabled = true;
}

void ZelvorScaleOCX3::DeActiveTimer() {
  activationTimer_->SetEnabled(false);
  auto& link = link::Link();
  link.ActivationEnabled = false;
  // A deferred pass has no tick left to run it: without this every later command is refused.
  if (!link.PassRunning) link.PollingActive = false;
}

void ZelvorScaleOCX3::SetActivationInterval(std::int64_t ms) {
  activationTimer_->SetInterval(ms);
}

void ZelvorScaleOCX3::ActivationTick() {
  auto& link = link::Link();
  link.PollingActive = true;
  // A command is exchanging: commands are refused with 8 until a later tick finds none busy and
  // runs the pass.
  if (link.CommandBusy) return;

  // Off while the pass runs: ticks do not pile up behind it, and the next one comes a whole
  // interval after it ended.
  activationTimer_->SetEnabled(false);
  {
    // PollingActive is cleared however the pass ends: a pass that threw must not leave every
    // later command refused with 8. PassRunning tells the exchanges the pass makes (and
    // everything that runs inside their waits) that the pass is beneath them, so they do not
    // wait for it to end.
    ScopedValue polling(link.PollingActive, true, false);
    ScopedValue pass(link.PassRunning, true, false);
    passEnded_ = false;
    try {
      // A row whose connection is gone cannot be activated: trying would only cost the pass
      // the no-connection wait, and a hall with stalls closed would hold the host off with 8.
      std::vector<std::int16_t> rows;
      for (int i = 1; i <= MaxScaleNO(); ++i) {
        const link::ScaleEntry& entry = link.ScaleTable[i];
        if (entry.Active && !entry.Activated && ScaleConnected(static_cast<std::int16_t>(i))) {
          rows.push_back(static_cast<std::int16_t>(i));
        }
      }
      if (connectionType_ == LAN) {
        ActivateAllLan(rows);
      } else {
        for (const std::int16_t i : rows) {
          if (passEnded_) break;
          const std::string ip = link.ScaleTable[i].IP;  // a copy: the table may change
          if (ActivateScale(ip, false) && link.ScaleTable[i].IP == ip) {
            link.ScaleTable[i].Activated = true;
          }
        }
      }
    } catch (const std::exception&) {
      // A failed activation is tried again at the next tick.
    }
  }
  // A host that switched the timer off during the pass keeps it off.
  if (link.ActivationEnabled) activationTimer_->SetEnabled(true);
}

void ZelvorScaleOCX3::ActivateAllLan(std::vector<std::int16_t> rows) {
  auto& link = link::Link();
  // A scale whose 170 is queued gets it once the pass has ended, which activates it as well; an
  // activation with 0 before it would tell the scale its report is not taken yet.
  const std::set<std::string> queued(pendingReactivations_.begin(), pendingReactivations_.end());
  std::erase_if(rows, [&queued, &link](std::int16_t row) {
    return queued.contains(link.ScaleTable[row].IP);
  });
  if (rows.empty()) return;
  // The pass keeps the convention of ActivateScale around its exchanges, once for all of them.
  // They go out at once and are collected in one answer wait; the answers are taken in the order
  // of the rows, so rows, events, the log and ErrNumber end as asking one after the other leaves
  // them. A row taken over by another IP meanwhile is not touched.
  AroundExchange around(*this);
  link::LayRequest(link, link::Command::ActivateScale, commands::FillSaleRequest(false));
  const link::LanTransport::PassAnswered answered = [&link](std::int16_t row,
                                                            const std::string& ip) {
    if (link.ScaleTable[row].IP == ip) link.ScaleTable[row].Activated = true;
  };
  errNumber_ = ErrNumberOf(lan_->ActivateAll(rows, answered));
}

void ZelvorScaleOCX3::EndWaits() {
  lan_->EndWaits();
  passEnded_ = true;
}

void ZelvorScaleOCX3::ReactivateAfterSale(const std::string& ip) {
  auto& link = link::Link();
  if (!link.ActivationEnabled) {
    SetActivatedOf(ip, false);
    // A scale takes a 170 as the acknowledgement of the newest report it sent: one still queued
    // for an earlier report would now acknowledge this one, which the host did not want.
    std::erase(pendingReactivations_, ip);
    return;
  }
  // One re-activation per scale is enough to let it go on; a scale that sends report after report
  // while an exchange waits must not queue an exchange (up to 4000 ms) for every one of them.
  if (std::find(pendingReactivations_.begin(), pendingReactivations_.end(), ip) ==
      pendingReactivations_.end()) {
    pendingReactivations_.push_back(ip);
  }
  // With an exchange waiting, the command that runs it schedules the drain when it ends.
  if (link.ExchangeDepth == 0) DrainReactivations();
}

void ZelvorScaleOCX3::ScheduleReactivations() {
  if (pendingReactivations_.empty() || drainPosted_) return;
  drainPosted_ = true;
  std::weak_ptr<bool> alive = alive_;
  platform::EventLoop::Current().Post([this, alive] {
    if (!alive.lock()) return;
    drainPosted_ = false;
    // Still inside some exchange's wait: that command schedules again when it ends.
    DrainReactivations();
  });
}

void ZelvorScaleOCX3::DrainReactivations() {
  auto& link = link::Link();
  if (reactivating_ || link.ExchangeDepth != 0) return;
  reactivating_ = true;
  // Only the scales waiting now: those their answers bring wait for the next turn, so a hall
  // that keeps selling cannot hold the host's own loop for ever.
  const std::vector<std::string> batch(pendingReactivations_.begin(), pendingReactivations_.end());
  try {
    if (connectionType_ == LAN) {
      ReactivateAllLan(batch);
    } else {
      for (const std::string& ip : batch) {
        const auto queued =
            std::find(pendingReactivations_.begin(), pendingReactivations_.end(), ip);
        if (queued == pendingReactivations_.end()) continue;
        pendingReactivations_.erase(queued);
        SetActivatedOf(ip, link.ActivationEnabled && ActivateScale(ip, true));
      }
    }
  } catch (const std::exception&) {
    // The remaining scales are re-activated by the activation timer's next pass.
  }
  reactivating_ = false;
  ScheduleReactivations();
}

void ZelvorScaleOCX3::ReactivateAllLan(const std::vector<std::string>& batch) {
  auto& link = link::Link();
  // What each scale sent that has reached us goes first: a newer report among it is decided
  // (taken, or held with activation switched off) before a 170 tells the scale it is taken.
  for (const std::string& ip : batch) lan_->HandleWaiting(ip);
  std::vector<std::string> asking;
  for (const std::string& ip : batch) {
    const auto queued = std::find(pendingReactivations_.begin(), pendingReactivations_.end(), ip);
    if (queued == pendingReactivations_.end()) continue;  // a report held meanwhile took it out
    pendingReactivations_.erase(queued);
    asking.push_back(ip);
  }
  if (asking.empty()) return;
  // Decided when they go out, as if they had at the sale: a host that switched activation off
  // meanwhile (a collector that cannot store the sale) has no scale asked to move on.
  if (!link.ActivationEnabled) {
    for (const std::string& ip : asking) SetActivatedOf(ip, false);
    return;
  }
  std::vector<std::int16_t> rows;
  for (const std::string& ip : asking) {
    if (const std::int16_t row = lan_->SocketIndexOfIP(ip); row != 0) rows.push_back(row);
  }
  // All at once, each on its own connection, as the pass asks: scales that stay silent cost the
  // batch one answer wait between them. Each row takes its own outcome as its scale answers.
  std::set<std::string> answered;
  {
    AroundExchange around(*this);
    link::LayRequest(link, link::Command::ActivateScale, commands::FillSaleRequest(true));
    const link::LanTransport::PassAnswered onAnswer = [this, &answered](std::int16_t,
                                                                        const std::string& ip) {
      answered.insert(ip);
      SetActivatedOf(ip, true);
    };
    if (!rows.empty()) lan_->ActivateAll(rows, onAnswer);
  }
  for (const std::string& ip : asking) {
    if (!answered.contains(ip)) SetActivatedOf(ip, false);
  }
  // What the last of one-at-a-time exchanges would have left behind.
  errNumber_ = ErrNumberOf(answered.contains(asking.back()) ? link::Outcome::Answered
                                                            : link::Outcome::NoAnswer);
}

void ZelvorScaleOCX3::SetActivatedOf(const std::string& ip, bool activated) {
  auto& table = link::Link().ScaleTable;
  for (int i = 1; i <= MaxScaleNO(); ++i) {
    if (table[i].IP == ip && table[i].Active) table[i].Activated = activated;
  }
}

}  // namespace scalelink
