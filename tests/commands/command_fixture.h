#pragma once
// One connected scale that keeps what it is told, and the checks every command test shares.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "commands/scale_model.h"
#include "lan/lan_fixture.h"

namespace scalelink {

// Readable failure messages for answer slots.
inline void PrintTo(const Variant& v, std::ostream* os) {
  *os << KindName(v.kind()) << " " << (v.IsEmpty() ? std::string() : v.AsText());
}

}  // namespace scalelink

namespace scalelink::testing {

inline constexpr const char* kIp = "127.0.0.2";

// Building blocks of expected payloads.
inline std::vector<std::uint8_t> Repeat(std::uint8_t code, std::size_t n) {
  return std::vector<std::uint8_t>(n, code);
}

inline std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class CommandTest : public LanTest {
 protected:
  void SetUp() override {
    LanTest::SetUp();
    scale = &Connect(kIp, [this](const std::string& request) { return model(request); });
  }

  // The one request the last command sent, and no other since `before`.
  std::string OnlyRequestSince(std::size_t before) {
    EXPECT_EQ(scale->requests.size(), before + 1);
    return scale->requests.size() > before ? scale->requests.back() : std::string();
  }

  // A call refused for its arguments: ErrNumber 5, no exchange marked busy, and nothing on the
  // wire. The next exchange proves the last point: it must be the only new request.
  void ExpectRefused(const std::function<bool()>& call) {
    const std::size_t before = scale->requests.size();
    control->SetErrNumber(0);
    EXPECT_FALSE(call());
    EXPECT_EQ(control->ErrNumber(), ErrArgument);
    EXPECT_FALSE(link::Link().CommandBusy);
    ASSERT_TRUE(control->ReadWeight(kIp));
    ASSERT_EQ(scale->requests.size(), before + 1) << "the refused call sent something";
    EXPECT_EQ(scale->requests.back(), ScaleFrame(35, {}));
  }

  // A call that ran its exchange and got the scale's answer; returns what it sent.
  std::string ExpectSent(const std::function<bool()>& call) {
    const std::size_t before = scale->requests.size();
    EXPECT_TRUE(call());
    EXPECT_EQ(control->ErrNumber(), ErrNone);
    EXPECT_FALSE(link::Link().CommandBusy);
    return OnlyRequestSince(before);
  }

  ScaleModel model;
  FakeScale* scale = nullptr;
};

// A table of argument sets, each run on its own connected scale.
template <class Case>
class TableTest : public CommandTest, public ::testing::WithParamInterface<Case> {};

}  // namespace scalelink::testing
