// The control listening on 127.0.0.1 inside wine, a simulated scale (the Linux build's
// `scalelink simulate`, started by scripts/test-windows.sh) connecting to it: a weight read
// through both bindings, and a sale the scale pushes reaching a connection-point sink.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "com_client.h"

namespace scalelink::com::test {
namespace {

// A host's handler of __ZelvorScaleOCX3: keeps every event's arguments in parameter order.
class SaleSink final : public DispatchSink {
 public:
  SaleSink() : DispatchSink({IID_IDispatch, DIID___ZelvorScaleOCX3}) {}
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*,
                                   EXCEPINFO*, UINT*) override {
    std::vector<Var> args = ArgumentsInOrder(*params);
    events.push_back({id, std::move(args)});
    return S_OK;
  }
  struct Event {
    DISPID id;
    std::vector<Var> args;
  };
  std::vector<Event> events;
};

constexpr DWORD kConnectMs = 30000;
constexpr DWORD kSaleMs = 30000;
constexpr int kMaxActivations = 100;

std::string Utf8(BSTR s) {
  std::string out;
  for (UINT i = 0; s && i < SysStringLen(s); ++i) out.push_back(static_cast<char>(s[i]));
  return out;
}

TEST(LiveScale, ReadsAWeightAndHearsAPushedSale) {
  const char* port = std::getenv("SCALELINK_SIM_PORT");
  if (!port) GTEST_SKIP() << "needs the simulated scale that scripts/test-windows.sh starts";

  Ptr<_ZelvorScaleOCX3> c = CreateControl();
  Ptr<IConnectionPoint> point = ConnectionPointOf(c.get(), DIID___ZelvorScaleOCX3);
  ASSERT_TRUE(point);
  SaleSink sink;
  DWORD cookie = 0;
  ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);

  ASSERT_EQ(c->put_ConnectionType(LAN), S_OK);
  ASSERT_EQ(c->OpenConnection(static_cast<short>(std::atoi(port))), S_OK);
  short scales = 0;
  ASSERT_TRUE(
      PumpUntil([&] { return SUCCEEDED(c->get_MaxScaleNO(&scales)) && scales >= 1; }, kConnectMs))
      << "no scale connected to port " << port;
  Var ip;
  ip.v.vt = VT_BSTR;
  ASSERT_EQ(c->ReadIP(1, &ip.v.bstrVal), S_OK);
  EXPECT_EQ(Utf8(ip.v.bstrVal), "127.0.0.1");

  VARIANT_BOOL ok = VARIANT_FALSE;
  ASSERT_EQ(c->ReadWeight(ip.v.bstrVal, &ok), S_OK);
  BYTE err = 255;
  c->get_ErrNumber(&err);
  EXPECT_EQ(ok, VARIANT_TRUE) << "ErrNumber " << int{err};
  Var weight;
  ASSERT_EQ(c->Answer(1, &weight.v), S_OK);
  Var asNumber;
  EXPECT_EQ(VariantChangeType(&asNumber.v, &weight.v, 0, VT_R8), S_OK) << Describe(weight.v);

  // The same read by dispatch identifier.
  Var byDispatch;
  ASSERT_EQ(InvokeById(c.get(), 1610809389, DISPATCH_METHOD, &ip.v, 1, &byDispatch.v), S_OK);
  EXPECT_EQ(Describe(byDispatch.v), Describe(Var::Of(VT_BOOL, -1).v));

  // Sales rung up before the connection wait in the scale; activations hand them over (as
  // reports behind their answers) until one finds nothing. Then the scale pushes its next sale.
  std::size_t pulled = 0;
  for (int i = 0; i < kMaxActivations; ++i) {
    const std::size_t before = sink.events.size();
    ASSERT_EQ(c->ActivateScale(ip.v.bstrVal, VARIANT_TRUE, &ok), S_OK);
    if (ok == VARIANT_TRUE && sink.events.size() == before) break;
    pulled = sink.events.size();
  }
  ASSERT_TRUE(PumpUntil([&] { return sink.events.size() > pulled; }, kSaleMs)) << "no sale pushed";
  const SaleSink::Event& sale = sink.events[pulled];
  EXPECT_EQ(sale.id, 1);
  ASSERT_EQ(sale.args.size(), 9u);
  // Vazni, DateStr, TimeStr, Memory, FactorNo, Price, Weight, IP, ISRepeat in their types.
  const VARTYPE kinds[9] = {VT_UI1, VT_BSTR, VT_BSTR, VT_I2, VT_I2, VT_R8, VT_R8, VT_BSTR, VT_I2};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(sale.args[i].v.vt, kinds[i]) << "argument " << i + 1;
  EXPECT_LE(sale.args[0].v.bVal, 1);
  EXPECT_TRUE(std::regex_match(Utf8(sale.args[1].v.bstrVal), std::regex(R"(\d{4}/\d{2}/\d{2})")))
      << Utf8(sale.args[1].v.bstrVal);
  EXPECT_TRUE(std::regex_match(Utf8(sale.args[2].v.bstrVal), std::regex(R"(\d{2}:\d{2})")))
      << Utf8(sale.args[2].v.bstrVal);
  EXPECT_EQ(Utf8(sale.args[7].v.bstrVal), "127.0.0.1");
  EXPECT_EQ(point->Unadvise(cookie), S_OK);
}

}  // namespace
}  // namespace scalelink::com::test
