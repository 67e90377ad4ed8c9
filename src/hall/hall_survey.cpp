#include "hall/hall_survey.h"

#include <ctime>
#include <stdexcept>
#include <utility>

#include "hall/sale_values.h"

namespace scalelink::hall {

std::string LocalClock() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

HallSurvey::HallSurvey(ZelvorScaleOCX3& control, std::function<ScaleView&(const std::string&)> view,
                       std::function<void(const std::string&)> onEvent)
    : control_(control), view_(std::move(view)), onEvent_(std::move(onEvent)) {}

std::map<std::string, int> NewestRows(const ZelvorScaleOCX3& control) {
  std::map<std::string, int> newest;
  for (int i = 1; i <= control.MaxScaleNO(); ++i) {
    try {
      newest[control.ReadIP(static_cast<std::int16_t>(i))] = i;
    } catch (const std::out_of_range&) {
    }
  }
  return newest;
}

void HallSurvey::Look() {
  for (const auto& [ip, row] : NewestRows(control_)) {
    const auto index = static_cast<std::int16_t>(row);
    const bool connected = control_.ScaleConnected(index);
    Connection& c = connections_[ip];
    ScaleView& view = view_(ip);
    if (c.Row != row || c.Connected != connected) {
      if (connected) {
        c.Since = LocalClock();
        c.SinceUtc = UtcNow();
        view.LastSeenUtc = c.SinceUtc;
        view.DownSinceUtc.clear();
        onEvent_("connected " + ip);
      } else if (c.Connected) {
        view.DownSinceUtc = UtcNow();
        onEvent_("disconnected " + ip);
      }
      c.Row = row;
      c.Connected = connected;
    }
    view.Connected = connected;
    view.Since = c.Since;
    view.SinceUtc = c.SinceUtc;
    view.Row = row;
    // The control's row keeps its flag after the connection has gone; nothing reaches a scale
    // over it, so it counts as not activated.
    const bool activated = connected && control_.ScaleActivated(index);
    if (activated && !view.Activated) view.LastSeenUtc = UtcNow();  // it acknowledged
    view.Activated = activated;
  }
}

}  // namespace scalelink::hall
