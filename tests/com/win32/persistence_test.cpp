// "Model", "NetWork" and "CommPort" saved by a host and loaded into a new control, through a
// property bag and through a stream; what is not a saved control is refused without harm.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "com_client.h"

namespace scalelink::com::test {
namespace {

// A host's property bag, in memory.
class MemoryBag final : public StackObject<IPropertyBag> {
 public:
  MemoryBag() : StackObject({IID_IPropertyBag}) {}
  // A missing name yields E_INVALIDARG; otherwise the stored value is copied into the caller's
  // VARIANT.
  HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
    auto it = values.find(name);
    if (it == values.end()) return E_INVALIDARG;
    return VariantCopy(value, &it->second.v);
  }
  HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* value) override {
    // values[name] creates an empty entry for a new name, then overwrites it with the copy, so a
    // repeated write replaces the earlier value.
    return VariantCopy(&values[name].v, value);
  }
  std::map<std::wstring, Var> values;
};

struct Saved {
  ModEnum model;
  VARIANT_BOOL netWork;
  ComEnum commPort;
};

// Gathers all four properties into one comparable string. Getter results are ignored, so a failed
// getter shows its zero-initialised value.
std::string Properties(_ZelvorScaleOCX3* c) {
  ModEnum model{};
  VARIANT_BOOL net = 0;
  ComEnum port{};
  TypeEnum type{};
  c->get_Model(&model);
  c->get_NetWork(&net);
  c->get_CommPort(&port);
  c->get_ConnectionType(&type);
  return "Model=" + std::to_string(model) + " NetWork=" + std::to_string(net) +
         " CommPort=" + std::to_string(port) + " ConnectionType=" + std::to_string(type);
}

// put_CommPort takes a pointer, hence the local copy. ConnectionType is set to LAN so that a load
// which wrongly restored it would show up.
Ptr<_ZelvorScaleOCX3> ControlWith(const Saved& s) {
  Ptr<_ZelvorScaleOCX3> c = CreateControl();
  ComEnum port = s.commPort;
  EXPECT_EQ(c->put_Model(s.model), S_OK);
  EXPECT_EQ(c->put_NetWork(s.netWork), S_OK);
  EXPECT_EQ(c->put_CommPort(&port), S_OK);
  EXPECT_EQ(c->put_ConnectionType(LAN), S_OK);  // never saved
  return c;
}

// ConnectionType is expected at 0 for a fresh control after loading, because LAN never travels
// with a save.
std::string Expected(const Saved& s) {
  return "Model=" + std::to_string(s.model) + " NetWork=" + std::to_string(s.netWork) +
         " CommPort=" + std::to_string(s.commPort) + " ConnectionType=0";
}

class RoundTrip : public ::testing::TestWithParam<Saved> {};

TEST_P(RoundTrip, ThroughThePropertyBag) {
  const Saved s = GetParam();
  MemoryBag bag;
  {
    Ptr<_ZelvorScaleOCX3> c = ControlWith(s);
    Ptr<IPersistPropertyBag> persist;
    ASSERT_EQ(c->QueryInterface(IID_IPersistPropertyBag, persist.OutVoid()), S_OK);
    // Saves with the dirty flag cleared and all properties written.
    ASSERT_EQ(persist->Save(&bag, TRUE, TRUE), S_OK);
  }
  // The keys and kinds a host finds in its bag.
  ASSERT_EQ(bag.values.size(), 3u);
  // Exactly three keys, typed VT_I4, VT_BOOL and VT_UI1 respectively; ConnectionType is absent.
  EXPECT_EQ(Describe(bag.values[L"Model"].v), Describe(Var::Of(VT_I4, s.model).v));
  EXPECT_EQ(Describe(bag.values[L"NetWork"].v), Describe(Var::Of(VT_BOOL, s.netWork).v));
  EXPECT_EQ(Describe(bag.values[L"CommPort"].v), Describe(Var::Of(VT_UI1, s.commPort).v));

  Ptr<_ZelvorScaleOCX3> loaded = CreateControl();
  Ptr<IPersistPropertyBag> persist;
  ASSERT_EQ(loaded->QueryInterface(IID_IPersistPropertyBag, persist.OutVoid()), S_OK);
  ASSERT_EQ(persist->Load(&bag, nullptr), S_OK);
  EXPECT_EQ(Properties(loaded.get()), Expected(s));
}

TEST_P(RoundTrip, ThroughAStream) {
  const Saved s = GetParam();
  Ptr<IStream> stream;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()), S_OK);
  {
    Ptr<_ZelvorScaleOCX3> c = ControlWith(s);
    Ptr<IPersistStreamInit> persist;
    ASSERT_EQ(c->QueryInterface(IID_IPersistStreamInit, persist.OutVoid()), S_OK);
    // A control whose properties were just set reports dirty. Saving with fClearDirty set clears
    // that, so IsDirty afterwards returns S_FALSE.
    EXPECT_EQ(persist->IsDirty(), S_OK);
    ASSERT_EQ(persist->Save(stream.get(), TRUE), S_OK);
    EXPECT_EQ(persist->IsDirty(), S_FALSE);
  }
  LARGE_INTEGER start{};
  // Save leaves the stream position at the end, so it must be rewound before Load reads from it.
  stream->Seek(start, STREAM_SEEK_SET, nullptr);
  Ptr<_ZelvorScaleOCX3> loaded = CreateControl();
  Ptr<IPersistStreamInit> persist;
  ASSERT_EQ(loaded->QueryInterface(IID_IPersistStreamInit, persist.OutVoid()), S_OK);
  ASSERT_EQ(persist->Load(stream.get()), S_OK);
  EXPECT_EQ(Properties(loaded.get()), Expected(s));
}

// Each saved triple runs through both the bag and the stream round trip.
INSTANTIATE_TEST_SUITE_P(Values, RoundTrip,
                         ::testing::Values(Saved{Cedar, VARIANT_TRUE, COM4},
                                           Saved{Aster, VARIANT_FALSE, COM1},
                                           Saved{Birch, VARIANT_FALSE, COM3}));

TEST(PropertyBag, WithoutKeysGivesTheDefaults) {
  MemoryBag bag;
  Ptr<_ZelvorScaleOCX3> c = ControlWith({Cedar, VARIANT_TRUE, COM4});
  Ptr<IPersistPropertyBag> persist;
  ASSERT_EQ(c->QueryInterface(IID_IPersistPropertyBag, persist.OutVoid()), S_OK);
  ASSERT_EQ(persist->Load(&bag, nullptr), S_OK);
  // Loading an empty bag does not keep Cedar, VARIANT_TRUE and COM4: each missing key puts its
  // property back to a default.
  EXPECT_EQ(Properties(c.get()), "Model=1 NetWork=0 CommPort=1 ConnectionType=2");
}

// Streams that hold no saved control: each is refused and the control keeps what it had.
TEST(Stream, ThatIsNoSavedControlIsRefusedAndChangesNothing) {
  // Each case is named for the way its bytes fail to be a saved control: nothing at all, a
  // truncated header, a length that overruns the data, an absurd length, text that is not JSON,
  // and a value of an unknown kind.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"cut inside the length", std::string("\x05\x00", 2)},
      {"longer than it holds", std::string("\x40\x00\x00\x00{}", 6)},
      {"claims four gigabytes", std::string("\xff\xff\xff\xff", 4)},
      {"not JSON", std::string("\x03\x00\x00\x00"
                               "abc",
                               7)},
      {"a value of no known kind",
       std::string("\x2a\x00\x00\x00{\"Model\":{\"kind\":\"date\",\"value\":3}}  ", 46)},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    Ptr<_ZelvorScaleOCX3> c = ControlWith({Cedar, VARIANT_TRUE, COM4});
    const std::string before = Properties(c.get());
    Ptr<IStream> stream;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, stream.Out()), S_OK);
    // The bytes are written and then the stream is rewound, exactly as a host would hand a stream
    // over.
    stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    LARGE_INTEGER start{};
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    Ptr<IPersistStreamInit> persist;
    ASSERT_EQ(c->QueryInterface(IID_IPersistStreamInit, persist.OutVoid()), S_OK);
    // Any failure code is accepted, but every field must be exactly as it was before the load.
    EXPECT_TRUE(FAILED(persist->Load(stream.get())));
    EXPECT_EQ(Properties(c.get()), before);
  }
}

}  // namespace
}  // namespace scalelink::com::test
