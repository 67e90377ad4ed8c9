#pragma once
// A host of the control that keeps what the control tells it: every sale event's values, the
// properties it says changed and the extent it asks for.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/container.h"
#include "values/variant.h"

namespace scalelink::testing {

struct SaleEvent {
  std::vector<Variant> args;
};

class RecordingHost : public platform::HostSite {
 public:
  void RaiseEvent(std::string_view name, const std::vector<Variant>& args) override {
    ASSERT_EQ(name, "ReceiveSalePacket");
    events.push_back({args});
    if (onSale) onSale(args);
  }
  void PropertyChanged(std::string_view name) override { changed.emplace_back(name); }
  void SetExtent(int w, int h) override {
    width = w;
    height = h;
  }
  std::vector<SaleEvent> events;
  std::function<void(const std::vector<Variant>&)> onSale;  // runs inside the event
  std::vector<std::string> changed;
  int width = 0;
  int height = 0;
};

}  // namespace scalelink::testing
