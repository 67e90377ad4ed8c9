// Property bags keep each value with its kind; the file bag survives a round trip and refuses
// a damaged file; a host handler that throws does not reach the control.
#include "platform/container.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace scalelink::platform {
namespace {

namespace fs = std::filesystem;

// One value of each kind, with edge values: a negative Integer and Long, an infinite Double, a
// Text with escaped non-ASCII bytes and embedded quotes, and an Empty Variant.
const std::vector<std::pair<std::string, Variant>>& SampleValues() {
  // Built once and returned by reference, so the write loop and the read-back loop walk the same
  // list in the same order.
  static const std::vector<std::pair<std::string, Variant>> values = {
      {"Model", Variant::Byte(2)},
      {"NetWork", Variant::Boolean(true)},
      {"CommPort", Variant::Integer(-3)},
      {"Long", Variant::Long(-2'000'000'000)},
      {"Single", Variant::Single(0.1f)},
      {"Double", Variant::Double(1193046.0000001)},
      {"Infinite", Variant::Double(-INFINITY)},
      {"Text", Variant::Text("\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 \"quoted\"")},
      {"Empty", Variant()}};
  return values;
}

// Each test gets its own folder under the system temp directory; TearDown removes it with
// everything the bag left there.
class PropertyFile : public ::testing::Test {
 protected:
  // The random suffix keeps runs that happen at the same time out of each other's folders.
  fs::path dir =
      fs::temp_directory_path() / ("scalelink-bag-" + std::to_string(std::random_device{}()));
  fs::path path = dir / "control.json";
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  // Writes the text as is, so the bag can be fed files it would never write itself.
  void WriteRaw(const std::string& text) { std::ofstream(path) << text; }
};

TEST(MemoryPropertyBagTest, MissingKeysGiveDefaultsAndDefaultsAreNotKept) {
  MemoryPropertyBag bag;
  EXPECT_EQ(bag.ReadProperty("Model", Variant::Integer(1)), Variant::Integer(1));
  // The third argument is the default; a value that differs from it is stored.
  bag.WriteProperty("Model", Variant::Integer(2), Variant::Integer(1));
  EXPECT_EQ(bag.ReadProperty("Model", Variant::Integer(1)), Variant::Integer(2));
  // Writing the default drops the stored value instead of leaving a stale one.
  bag.WriteProperty("Model", Variant::Integer(1), Variant::Integer(1));
  EXPECT_FALSE(bag.Contains("Model"));
  // A stored 1 would still give 1 here, so getting 7 shows nothing was kept.
  EXPECT_EQ(bag.ReadProperty("Model", Variant::Integer(7)), Variant::Integer(7));
}

// The inner scope ends the first bag before the file is opened again.
TEST_F(PropertyFile, RoundTripKeepsEveryKind) {
  {
    FilePropertyBag bag(path);
    for (const auto& [name, value] : SampleValues()) {
      // A Text default matches none of the samples, so every one of them is stored, Empty
      // included.
      bag.WriteProperty(name, value, Variant::Text("no default"));
    }
    bag.Save();
  }
  FilePropertyBag reloaded(path);
  for (const auto& [name, value] : SampleValues()) {
    // A key lost on the way back would read as the text "missing" and fail both checks.
    const Variant read = reloaded.ReadProperty(name, Variant::Text("missing"));
    // The kind is checked by itself, so for example Byte 2 coming back as Integer 2 fails here
    // under the key's name.
    EXPECT_EQ(read.kind(), value.kind()) << name;
    EXPECT_EQ(read, value) << name;
  }
  EXPECT_EQ(reloaded.ReadProperty("Absent", Variant::Long(5)), Variant::Long(5));
  // Save leaves nothing beside the file with a ".tmp" suffix once it returns.
  EXPECT_FALSE(fs::exists(path.string() + ".tmp"));
}

TEST_F(PropertyFile, MissingFileIsAnEmptyBag) {
  FilePropertyBag bag(path);
  EXPECT_EQ(bag.ReadProperty("CommPort", Variant::Integer(1)), Variant::Integer(1));
}

// Cases: not JSON, a top-level array, a byte of 256, a byte given as a string, an unknown kind, no
// kind, an integer of 40000, an empty with a value, an array value, and a plain 3000000000. Each
// must throw std::runtime_error from the constructor.
TEST_F(PropertyFile, DamagedFileIsReportedWithItsPath) {
  for (const char* text :
       {"{not json", "[1,2]", R"({"Model":{"kind":"byte","value":256}})",
        R"({"Model":{"kind":"byte","value":"1"}})", R"({"Model":{"kind":"decimal","value":1}})",
        R"({"Model":{"value":1}})", R"({"Model":{"kind":"integer","value":40000}})",
        R"({"Model":{"kind":"empty","value":3}})", R"({"Model":[7]})", R"({"Model":3000000000})"}) {
    WriteRaw(text);
    try {
      FilePropertyBag bag(path);
      // ADD_FAILURE rather than FAIL, so one accepted text does not stop the loop before the
      // others are tried.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const std::runtime_error& e) {
      // The message must contain the file's path.
      EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
  }
}

// A file written by hand may give plain values; each takes the kind its JSON suggests.
TEST_F(PropertyFile, PlainValuesAreReadWithTheKindTheirJsonSuggests) {
  // 2 reads as Integer but 100000 reads as Long, so a plain whole number takes Long once it is too
  // big for Integer; null reads as Empty.
  WriteRaw(R"({"Model":2,"Big":100000,"Rate":2.5,"Name":"north","NetWork":true,"None":null})");
  FilePropertyBag bag(path);
  const Variant missing = Variant::Text("missing");
  EXPECT_EQ(bag.ReadProperty("Model", missing), Variant::Integer(2));
  EXPECT_EQ(bag.ReadProperty("Big", missing), Variant::Long(100000));
  EXPECT_EQ(bag.ReadProperty("Rate", missing), Variant::Double(2.5));
  EXPECT_EQ(bag.ReadProperty("Name", missing), Variant::Text("north"));
  EXPECT_EQ(bag.ReadProperty("NetWork", missing), Variant::Boolean(true));
  EXPECT_TRUE(bag.ReadProperty("None", missing).IsEmpty());
}

TEST_F(PropertyFile, SaveIntoAMissingDirectoryThrows) {
  // Construction succeeds because a missing file is an empty bag; only Save, which has to write
  // the file, fails.
  FilePropertyBag bag(dir / "no-such-dir" / "control.json");
  bag.WriteProperty("Model", Variant::Integer(2), Variant::Integer(1));
  EXPECT_THROW(bag.Save(), std::runtime_error);
}

// RaiseEventSafely returns whether the host took the event: true when its handler returns, false
// when it throws a std::exception or any other type.
TEST(RaiseEventSafelyTest, SwallowsWhatTheHostThrows) {
  struct Host : HostSite {
    std::string thrown;
    int calls = 0;
    void RaiseEvent(std::string_view name, const std::vector<Variant>& args) override {
      ++calls;
      if (thrown == "std") throw std::runtime_error("host failed");
      // An int, not a std::exception, so the catch-all path is tested too.
      if (thrown == "other") throw 42;
      EXPECT_EQ(name, "ReceiveSalePacket");
      EXPECT_EQ(args.size(), 1u);
    }
  };
  const std::vector<Variant> args = {Variant::Long(1)};
  // Each pair is what the host throws and what RaiseEventSafely must return.
  for (const auto& [thrown, delivered] :
       {std::pair{"", true}, std::pair{"std", false}, std::pair{"other", false}}) {
    Host host;
    host.thrown = thrown;
    EXPECT_EQ(RaiseEventSafely(host, "ReceiveSalePacket", args), delivered) << thrown;
    // The host is called exactly once in every case; a failure is not retried.
    EXPECT_EQ(host.calls, 1);
  }
}

}  // namespace
}  // namespace scalelink::platform
