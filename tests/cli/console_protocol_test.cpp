// The shell's line parser, the JSON lines it answers with and its reference of the members.
#include "console_protocol.h"
#include "member_help.h"

#include <gtest/gtest.h>

#include <random>

namespace scalelink::console {
namespace {

const char kPersian[] = "\xD8\xB3\xDB\x8C\xD8\xA8";  // "apple" in Persian, UTF-8

// Each table case must parse to a CallLine whose target text, dispid and argument list all match.
// The cases also pin how numbers are typed: 40000 does not fit the 16-bit Integer range
// (-32768..32767), so it becomes Long. 3000000000 does not fit Long's 32-bit range, so it becomes
// Double, as do 2000.5 and 1e12.
TEST(ParseLine, CallsAndWritesWithTheirArguments) {
  struct Case {
    std::string line;
    const char* target;
    // Set only when the target is written as @ followed by digits, as in "@1610809389"; empty for
    // every named target.
    std::optional<std::int32_t> dispid;
    std::vector<Variant> args;
  };
  const Case cases[] = {
      {"ReadWeight \"127.0.0.2\"", "ReadWeight", {}, {Variant::Text("127.0.0.2")}},
      {"  answer\t1  ", "answer", {}, {Variant::Integer(1)}},
      {"MaxScaleNO", "MaxScaleNO", {}, {}},
      {"X 7 -1 40000 3000000000 2000.5 1e12 true false",
       "X",
       {},
       {Variant::Integer(7), Variant::Integer(-1), Variant::Long(40000), Variant::Double(3e9),
        Variant::Double(2000.5), Variant::Double(1e12), Variant::Boolean(true),
        Variant::Boolean(false)}},
      {"X \"a b\" \"\\\"q\\\"\\u0628\" \"\"",
       "X",
       {},
       {Variant::Text("a b"), Variant::Text("\"q\"\xD8\xA8"), Variant::Text("")}},
      {std::string("X \"") + kPersian + "\"", "X", {}, {Variant::Text(kPersian)}},
      {"@1610809389 \"127.0.0.2\"", "@1610809389", 1610809389, {Variant::Text("127.0.0.2")}},
      {"ReadWeight \"127.0.0.2\"\r", "ReadWeight", {}, {Variant::Text("127.0.0.2")}},
  };
  // ASSERT_NE ends the test on the first line that is not a call, since reading call->target
  // afterwards would dereference null; the streamed line names the failing input.
  for (const Case& c : cases) {
    const Line line = ParseLine(c.line);
    const auto* call = std::get_if<CallLine>(&line);
    ASSERT_NE(call, nullptr) << c.line;
    EXPECT_EQ(call->target.text, c.target) << c.line;
    EXPECT_EQ(call->target.dispid, c.dispid) << c.line;
    EXPECT_EQ(call->args, c.args) << c.line;
  }

  struct SetCase {
    const char* line;
    const char* target;
    Variant value;
    // The value as JSON text exactly as the parser kept it, so "\"3\"" checks that a quoted 3
    // stays text rather than becoming the number 3.
    const char* literal;
  };
  const SetCase sets[] = {
      {"Model = 5", "Model", Variant::Integer(5), "5"},
      {"Model=5", "Model", Variant::Integer(5), "5"},
      {"NetWork = true", "NetWork", Variant::Boolean(true), "true"},
      {"CommPort = \"3\"", "CommPort", Variant::Text("3"), "\"3\""},
      {"@1745027074 = 2.5", "@1745027074", Variant::Double(2.5), "2.5"},
  };
  // Spaces around "=" are optional ("Model=5" parses like "Model = 5"), and a dispid target can be
  // written to as well as called.
  for (const SetCase& c : sets) {
    const Line line = ParseLine(c.line);
    const auto* set = std::get_if<SetLine>(&line);
    ASSERT_NE(set, nullptr) << c.line;
    EXPECT_EQ(set->target.text, c.target) << c.line;
    EXPECT_EQ(set->value, c.value) << c.line;
    EXPECT_EQ(set->literal.dump(), c.literal) << c.line;
  }
}

TEST(ParseLine, ConsoleCommandsBlankLinesAndComments) {
  // Empty lines, whitespace-only lines, lines whose first non-blank character is # and a lone
  // carriage return all produce NoLine, so nothing is answered for them.
  for (const char* quiet : {"", "   ", "\t", "# ReadWeight", "   # x", "\r"}) {
    EXPECT_TRUE(std::holds_alternative<NoLine>(ParseLine(quiet))) << quiet;
  }
  EXPECT_TRUE(std::holds_alternative<QuitLine>(ParseLine(".quit")));
  const Line pump = ParseLine(".pump 250");
  ASSERT_TRUE(std::holds_alternative<PumpLine>(pump));
  EXPECT_EQ(std::get<PumpLine>(pump).ms, 250);
  struct WaitCase {
    const char* line;
    std::int64_t scales, ms;
  };
  // When the milliseconds are left out, .wait uses 5000, as the first case shows; tabs and doubled
  // spaces between words are accepted, and zero is allowed for both numbers.
  for (const WaitCase& c : {WaitCase{".wait scales 3", 3, 5000},
                            {".wait scales 1 100", 1, 100},
                            {".wait  scales\t0 0", 0, 0}}) {
    const Line line = ParseLine(c.line);
    ASSERT_TRUE(std::holds_alternative<WaitLine>(line)) << c.line;
    EXPECT_EQ(std::get<WaitLine>(line).scales, c.scales) << c.line;
    EXPECT_EQ(std::get<WaitLine>(line).ms, c.ms) << c.line;
  }
}

// Every malformed line must become a BadLine with a non-empty message and a key naming what went
// wrong. "wait" and "pump" mark bad arguments to those commands. "call" marks a bad argument, such
// as an unquoted address, an unterminated string, an unknown escape, null, arrays, objects or
// non-UTF-8 text. "set" marks a missing, doubled or bare-word value. "line" marks an unknown shape
// or an unreadable target.
TEST(ParseLine, BadLinesNameWhatTheyAreAbout) {
  struct Case {
    std::string line;
    const char* key;
  };
  // "@99999999999" is a line error because it exceeds the int32 range of dispid (2147483647); a
  // target containing "-" or non-ASCII letters is not a name.
  const Case cases[] = {
      {".wait", "wait"},
      {".wait scales", "wait"},
      {".wait scales x", "wait"},
      {".wait boats 1", "wait"},
      {".wait scales 1 2 3", "wait"},
      {".wait scales -1", "wait"},
      {".pump", "pump"},
      {".pump -1", "pump"},
      {".pump 1.5", "pump"},
      {".pump 99999999999", "pump"},
      {".quit now", "line"},
      {".foo", "line"},
      {"ReadWeight 127.0.0.2", "call"},
      {"ReadWeight \"abc", "call"},
      {"ReadWeight \"a\"b", "call"},
      {"ReadWeight \"a\\q\"", "call"},
      {"X null", "call"},
      {"X [1]", "call"},
      {"X {}", "call"},
      {"X \"\xFF\"", "call"},
      {"Model =", "set"},
      {"Model = 1 2", "set"},
      {"Model = Cedar", "set"},
      {"= 5", "line"},
      {"@ 1", "line"},
      {"@x", "line"},
      {"@99999999999", "line"},
      {"Read-Weight 1", "line"},
      {std::string(kPersian) + " 1", "line"},
  };
  for (const Case& c : cases) {
    const Line line = ParseLine(c.line);
    const auto* bad = std::get_if<BadLine>(&line);
    ASSERT_NE(bad, nullptr) << c.line;
    EXPECT_EQ(bad->key, c.key) << c.line;
    EXPECT_FALSE(bad->message.empty()) << c.line;
  }
}

// Whatever bytes arrive, the parser answers with some line and never throws.
TEST(ParseLine, AnyBytesGetAnAnswer) {
  // The fixed seed 7 makes the 20000 lines identical on every run, so a failure repeats.
  std::mt19937 random(7);
  // The alphabet holds the characters the grammar reacts to, plus lone high bytes, so most
  // generated lines come close to real syntax instead of being pure noise.
  const std::string alphabet = "@.=\"\\ #-+0123456789eEaZ_\t\r\x80\xC3\xFF{}[]u";
  for (int i = 0; i < 20000; ++i) {
    // Lengths run from 0 to 23; about one character in four is an arbitrary byte from 0 to 255.
    std::string line(random() % 24, ' ');
    for (char& c : line) {
      c = random() % 4 == 0 ? static_cast<char>(random() % 256)
                            : alphabet[random() % alphabet.size()];
    }
    EXPECT_NO_THROW(ParseLine(line)) << line;
  }
}

// The expected strings fix field order and spacing exactly: the kind key comes first, then result
// or value, with ErrNumber last. ErrNumber is left out entirely when it is nullopt, as in the wait
// error.
TEST(ConsoleLines, ResultLinesAreExactlyTheProtocols) {
  using control::AutoType;
  EXPECT_EQ(CallResult("ReadWeight", ResultJson(Variant::Boolean(true), AutoType::Boolean),
                       std::nullopt, 0),
            R"({"call":"ReadWeight","result":true,"ErrNumber":0})");
  // With AutoType::Variant the value is wrapped with its type name; Boolean and None give the bare
  // JSON value.
  EXPECT_EQ(CallResult("Answer", ResultJson(Variant::Double(1193046), AutoType::Variant),
                       std::nullopt, 0),
            R"({"call":"Answer","result":{"type":"double","value":1193046},"ErrNumber":0})");
  EXPECT_EQ(CallResult("CloseConnection", ResultJson(Variant(), AutoType::None), std::nullopt, 3),
            R"({"call":"CloseConnection","result":null,"ErrNumber":3})");
  EXPECT_EQ(SetResult("Model", 1, std::nullopt, 0), R"({"set":"Model","value":1,"ErrNumber":0})");
  // The byref field appears only when a JSON value is passed for it.
  EXPECT_EQ(SetResult("CommPort", 7, Json(1), 0),
            R"({"set":"CommPort","value":7,"byref":1,"ErrNumber":0})");
  EXPECT_EQ(ErrorResult("call", "Answer", "Subscript out of range", 0),
            R"({"call":"Answer","error":"Subscript out of range","ErrNumber":0})");
  EXPECT_EQ(ErrorResult("wait", "boats", "usage", std::nullopt),
            R"({"wait":"boats","error":"usage"})");
  EXPECT_EQ(WaitResult(true, 3), R"({"wait":"scales","ok":true,"MaxScaleNO":3})");
  EXPECT_EQ(PumpResult(50), R"({"pump":50})");
  EXPECT_EQ(QuitResult(), R"({"quit":true})");

  // The first event in the type library; the expected line shows its nine parameters paired with
  // the arguments by position, in declaration order.
  const auto& event = control::TypeLibrary().events.functions.at(0);
  EXPECT_EQ(
      EventLine(event, {Variant::Byte(1), Variant::Text("1391/03/14"), Variant::Text("09:30"),
                        Variant::Integer(298), Variant::Integer(332), Variant::Double(66036),
                        Variant::Double(1000), Variant::Text("127.0.0.1"), Variant::Integer(0)}),
      R"({"event":"ReceiveSalePacket","Vazni":1,"DateStr":"1391/03/14","TimeStr":"09:30",)"
      R"("Memory":298,"FactorNo":332,"Price":66036,"Weight":1000,"IP":"127.0.0.1",)"
      R"("ISRepeat":0})");
}

TEST(ConsoleLines, ValuesOfEveryKind) {
  struct Case {
    Variant value;
    std::string json;
  };
  // Single(0.1f) must print as "0.1", so a float is written in its shortest form rather than as
  // its longer double expansion.
  const Case cases[] = {
      {Variant(), "null"},
      {Variant::Byte(255), "255"},
      {Variant::Integer(-32768), "-32768"},
      {Variant::Long(2147483647), "2147483647"},
      {Variant::Single(0.1f), "0.1"},
      {Variant::Single(2000.5f), "2000.5"},
      {Variant::Double(1193046), "1193046"},
      {Variant::Double(-0.25), "-0.25"},
      {Variant::Double(1e300), "1e+300"},
      {Variant::Boolean(true), "true"},
      {Variant::Boolean(false), "false"},
      {Variant::Text("a\"b\n"), R"("a\"b\n")"},
      {Variant::Text(kPersian), std::string("\"") + kPersian + "\""},
      {Variant::Text("\x01\xFF"), "\"\\u0001\xC3\xBF\""},  // not UTF-8: one character per byte
  };
  for (const Case& c : cases) {
    // dump with ensure_ascii false keeps valid UTF-8 as raw bytes. Text that is not UTF-8 is
    // mapped one character per byte, so \xFF comes out as U+00FF, encoded C3 BF.
    EXPECT_EQ(ValueJson(c.value).dump(-1, ' ', false), c.json) << c.value.AsText();
  }
}

TEST(ConsoleLines, FrameTextCarriesOneCharacterPerByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  // All 256 byte values must survive the round trip through text and back.
  EXPECT_EQ(TextToBytes(BytesToText(all)), all);
  EXPECT_EQ(TextToBytes("\xC3\xBF"), std::string("\xFF"));
  EXPECT_EQ(TextToBytes(kPersian), std::nullopt);  // above U+00FF
  EXPECT_EQ(TextToBytes("\xFF"), std::nullopt);    // not UTF-8
  // An overlong encoding of NUL is rejected like any other invalid UTF-8.
  EXPECT_EQ(TextToBytes("\xC0\x80"), std::nullopt);
}

}  // namespace
}  // namespace scalelink::console

namespace scalelink::console {
namespace {

// `.help` is built from the type library description: every published member once, with the
// parameters and types the description gives, then the event and the enumerations.
TEST(MemberHelp, EveryMemberOnceWithItsParametersAndTypes) {
  const auto& library = control::TypeLibrary();
  const Json all = MemberReference();
  std::vector<std::string> names;
  for (const Json& e : all) names.push_back(e["member"].get<std::string>());
  std::vector<std::string> expected;
  // The reference must list dispatch members in MemberNames order, then event functions, then
  // enumerations. Comparing whole vectors also catches duplicates and missing entries.
  for (std::string_view n : control::MemberNames(library.dispatch)) expected.emplace_back(n);
  for (const auto& f : library.events.functions) expected.emplace_back(f.name);
  for (const auto& e : library.enums) expected.emplace_back(e.name);
  EXPECT_EQ(names, expected);

  struct Case {
    const char* asked;
    const char* line;
  };
  // Lookup ignores case ("readweight" finds ReadWeight), and each entry is compared as the full
  // help line. The entries show that by-reference parameters carry "byref", that the
  // BufferProcessing parameter carries "bytes", and that a read-write property lists both its read
  // and its write usage.
  const Case cases[] = {
      {"readweight",
       R"({"help":[{"member":"ReadWeight","kind":"method","dispid":1610809389,"params":[{"name":"IPStr","type":"text"}],"result":"boolean","usage":["ReadWeight IPStr"]}]})"},
      {"CommPort",
       R"({"help":[{"member":"CommPort","kind":"property","dispid":1745027075,"access":"read write","params":[{"name":"NewPort","type":"ComEnum","byref":true}],"result":"ComEnum","usage":["CommPort","CommPort = NewPort"]}]})"},
      {"ErrNumber",
       R"({"help":[{"member":"ErrNumber","kind":"property","dispid":1745027073,"access":"read","params":[],"result":"byte","usage":["ErrNumber"]}]})"},
      {"CloseConnection",
       R"({"help":[{"member":"CloseConnection","kind":"method","dispid":1610809366,"params":[],"result":null,"usage":["CloseConnection"]}]})"},
      {"BufferProcessing",
       R"({"help":[{"member":"BufferProcessing","kind":"method","dispid":1610809405,"params":[{"name":"InputStr","type":"text","bytes":true}],"result":null,"usage":["BufferProcessing InputStr"]}]})"},
      {"ModEnum",
       R"({"help":[{"member":"ModEnum","kind":"enum","values":{"Aster":1,"Birch":2,"Cedar":3,"Dahlia":4,"Elm":5}}]})"},
  };
  for (const Case& c : cases) {
    const auto entry = MemberReference(c.asked);
    ASSERT_TRUE(entry) << c.asked;
    EXPECT_EQ(HelpResult(Json::array({*entry})), c.line);
  }
  const auto event = MemberReference("ReceiveSalePacket");
  ASSERT_TRUE(event);
  // Nine parameters, the same count EventLine writes; an unknown name returns an empty optional.
  EXPECT_EQ((*event)["params"].size(), 9u);
  EXPECT_FALSE(MemberReference("Nope"));

  // Surrounding spaces are trimmed, but the member keeps the case it was typed in. A bare .help
  // gives an empty member, and a second word makes the line bad.
  const Line help = ParseLine(".help  answer ");
  ASSERT_TRUE(std::holds_alternative<HelpLine>(help));
  EXPECT_EQ(std::get<HelpLine>(help).member, "answer");
  ASSERT_TRUE(std::holds_alternative<HelpLine>(ParseLine(".help")));
  EXPECT_TRUE(std::get<HelpLine>(ParseLine(".help")).member.empty());
  EXPECT_TRUE(std::holds_alternative<BadLine>(ParseLine(".help Answer 1")));
  // The reference in docs/ is the same description, table by table.
  const std::string md = MembersMarkdown();
  // Each name must appear as a table cell in the markdown reference.
  for (const std::string& name : names) {
    EXPECT_NE(md.find("| `" + name + "` |"), std::string::npos) << name;
  }
}

// replace is how many typed characters before the cursor are swapped out; it counts only the
// current word, so "  ReadW" gives 5. A single match inserts the full name plus a space. Several
// matches with a longer shared prefix insert that prefix without a space ("Writ" becomes "Write").
// When the shared prefix adds nothing, the insert is empty and the matches are listed. After
// .help, member names complete; arguments and .wait words get nothing.
TEST(MemberHelp, TabCompletesMembersAndCommands) {
  struct Case {
    const char* typed;
    std::size_t replace;
    const char* insert;
    std::vector<std::string> candidates;
  };
  const Case cases[] = {
      {"readwe", 6, "ReadWeight ", {}},
      {"  ReadW", 5, "ReadWeight ", {}},
      {"Writ", 4, "Write", {}},  // shared by every Write member
      {"WriteD", 0, "", {"WriteDescription", "WriteDirectMemory"}},
      {"Rec", 3, "ReceiveSalePacket ", {}},
      {".h", 2, ".help ", {}},
      {".help comm", 4, "CommPort ", {}},
      {".help  Typ", 3, "TypeEnum ", {}},
      {"ReadWeight \"127", 0, "", {}},  // arguments are not names
      {".wait sc", 0, "", {}},
      {"Zzz", 0, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const Completion got = Complete(c.typed);
    EXPECT_EQ(got.replace, c.replace);
    EXPECT_EQ(got.insert, c.insert);
    EXPECT_EQ(got.candidates, c.candidates);
  }
}

}  // namespace
}  // namespace scalelink::console
