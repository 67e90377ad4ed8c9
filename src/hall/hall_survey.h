#pragma once
// The hall survey: which scales are connected and activated, read through the control's own
// members as any host reads them, with a line for each connection that comes or goes.
#include <functional>
#include <map>
#include <string>

#include "control/scale_control.h"
#include "hall/hall_status.h"

namespace scalelink::hall {

// The control's newest registry row per IP: a scale that reconnects gets a new row.
std::map<std::string, int> NewestRows(const ZelvorScaleOCX3& control);

class HallSurvey {
 public:
  // view(ip) is the status row of a scale; onEvent gets "connected IP" and "disconnected IP".
  HallSurvey(ZelvorScaleOCX3& control, std::function<ScaleView&(const std::string&)> view,
             std::function<void(const std::string&)> onEvent);
  // Looks at every connection once.
  void Look();

 private:
  struct Connection {
    int Row = 0;
    bool Connected = false;
    std::string Since;
    std::string SinceUtc;
  };
  ZelvorScaleOCX3& control_;
  std::function<ScaleView&(const std::string&)> view_;
  std::function<void(const std::string&)> onEvent_;
  std::map<std::string, Connection> connections_;
};

}  // namespace scalelink::hall
