// `scalelink shell` as a user runs it: a script on its standard input against a simulated scale,
// one JSON line back for every line, events before the result they precede.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "sales/sale_records.h"
#include "shell_fixture.h"
#include "sim/simulated_scale.h"

namespace scalelink::testing {
namespace {

class ShellTest : public ShellFixture {};

TEST_F(ShellTest, ScriptsASimulatedScale) {
  EXPECT_EQ(Ask("ConnectionType = 2"), R"({"set":"ConnectionType","value":2,"ErrNumber":0})");
  const std::uint16_t port = OpenListener();
  ASSERT_NE(port, 0);
  sim::SimulatedScale scale(ScaleAt(port));
  scale.SetWeight(1193046);

  EXPECT_EQ(Ask(".wait scales 1 20000"), R"({"wait":"scales","ok":true,"MaxScaleNO":1})");
  EXPECT_EQ(Ask(R"(ReadWeight "127.0.0.2")"),
            R"({"call":"ReadWeight","result":true,"ErrNumber":0})");
  const std::string weight =
      R"({"call":"Answer","result":{"type":"double","value":1193046},"ErrNumber":0})";
  EXPECT_EQ(Ask("Answer 1"), weight);
  EXPECT_EQ(Ask("@1610809408 1"), weight);
  EXPECT_EQ(Ask("readip 1"), R"({"call":"ReadIP","result":"127.0.0.2","ErrNumber":0})");

  // A product memory with a Persian name, written and read back through the console.
  EXPECT_EQ(Ask(R"(WriteDirectMemory 12 1 "نان سنگک" 70000 0 0 false "127.0.0.2")"),
            R"({"call":"WriteDirectMemory","result":true,"ErrNumber":0})");
  EXPECT_EQ(Ask(R"(ReadDirectMemory 12 "127.0.0.2")"),
            R"({"call":"ReadDirectMemory","result":true,"ErrNumber":0})");
  // The 15-code name field comes back with its filler as trailing blanks.
  EXPECT_EQ(
      Ask("Answer 2"),
      R"({"call":"Answer","result":{"type":"text","value":"نان سنگک       "},"ErrNumber":0})");

  // A sale the scale pushes between commands is written before the next result line.
  scale.PushSales({sales::test::WorkedSale()});
  EXPECT_EQ(Ask(".pump 1000"),
            R"({"event":"ReceiveSalePacket","Vazni":1,"DateStr":"1391/03/14","TimeStr":"09:30",)"
            R"("Memory":298,"FactorNo":332,"Price":66036,"Weight":1000,"IP":"127.0.0.2",)"
            R"("ISRepeat":0})");
  EXPECT_EQ(Next(), R"({"pump":1000})");

  // Bad lines are answered with error lines, and the shell carries on.
  struct Bad {
    const char* line;
    const char* answer;
  };
  const Bad bad[] = {
      {"Frob 1",
       R"({"call":"Frob","error":"Object doesn't support this property or method","ErrNumber":0})"},
      {"ReadWeight", R"({"call":"ReadWeight","error":"Argument not optional","ErrNumber":0})"},
      {R"(ReadWeight "127.0.0.2" 1)",
       R"({"call":"ReadWeight","error":"Wrong number of arguments or invalid property assignment","ErrNumber":0})"},
      {"Answer 0", R"({"call":"Answer","error":"Subscript out of range","ErrNumber":0})"},
      {"readweight 127.0.0.2",
       R"({"call":"ReadWeight","error":"not a number, text in double quotes, true or false: 127.0.0.2","ErrNumber":0})"},
      {"Answer 300", R"({"call":"Answer","error":"Overflow","ErrNumber":0})"},
      {R"(Answer "one")", R"({"call":"Answer","error":"Type mismatch","ErrNumber":0})"},
      {"ErrNumber = 1",
       R"({"set":"ErrNumber","error":"Object doesn't support this property or method","ErrNumber":0})"},
      {".wait boats 1",
       R"x({"wait":"boats","error":"usage: .wait scales N [MS] (MS defaults to 5000)"})x"},
  };
  for (const Bad& b : bad) EXPECT_EQ(Ask(b.line), b.answer) << b.line;

  EXPECT_EQ(Ask("CommPort = 7"), R"({"set":"CommPort","value":7,"byref":1,"ErrNumber":0})");
  scale.SetWeight(250);
  EXPECT_EQ(Ask(R"(@1610809389 "127.0.0.2")"),
            R"({"call":"ReadWeight","result":true,"ErrNumber":0})");
  EXPECT_EQ(Ask("Answer 1"),
            R"({"call":"Answer","result":{"type":"double","value":250},"ErrNumber":0})");
  EXPECT_EQ(Ask(".quit"), R"({"quit":true})");
  std::string rest;
  EXPECT_EQ(shell.Wait(&rest), 0);
  EXPECT_EQ(rest, "") << "nothing after the quit line";
}

TEST_F(ShellTest, APipedScriptGetsNoPromptAndEndsWithItsInput) {
  shell.Send("# a comment, then a blank line");
  shell.Send("");
  shell.Send("Model = 3");
  shell.Send("model");
  // Frame text takes one byte per character: U+00FF is the byte 255, a Persian letter is none.
  shell.Send(R"(Convert "\u0001\u00ff")");
  shell.Send("Convert \"\xD8\xB3\"");
  std::string output;
  EXPECT_EQ(shell.Wait(&output), 0);
  EXPECT_EQ(output,
            "{\"set\":\"Model\",\"value\":3,\"ErrNumber\":0}\n"
            "{\"call\":\"Model\",\"result\":3,\"ErrNumber\":0}\n"
            "{\"call\":\"Convert\",\"result\":0,\"ErrNumber\":0}\n"
            "{\"call\":\"Convert\",\"error\":\"Invalid procedure call or argument: msg takes "
            "characters U+0000 to U+00FF, one per byte\",\"ErrNumber\":0}\n");
  EXPECT_EQ(shell.Errors(), "");
}

// With --properties the shell's control is saved and loaded like a control on a host's form:
// the persisted properties come back in the next run, ConnectionType does not, and a file that
// is not a property file is refused before any line runs.
TEST(ShellPropertiesTest, PersistedPropertiesComeBackInTheNextRun) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("scalelink-shell-" + std::to_string(getpid()));
  std::filesystem::remove(file);
  {
    ShellProcess first({"--properties", file.string()});
    first.Send("Model = 2");
    first.Send("NetWork = true");
    first.Send("CommPort = 3");
    first.Send("ConnectionType = 2");
    ASSERT_EQ(first.Wait(), 0) << first.Errors();
  }
  ShellProcess second({"--properties", file.string()});
  second.Send("Model");
  second.Send("NetWork");
  second.Send("CommPort");
  second.Send("ConnectionType");
  std::string output;
  EXPECT_EQ(second.Wait(&output), 0) << second.Errors();
  EXPECT_EQ(output,
            "{\"call\":\"Model\",\"result\":2,\"ErrNumber\":0}\n"
            "{\"call\":\"NetWork\",\"result\":true,\"ErrNumber\":0}\n"
            "{\"call\":\"CommPort\",\"result\":3,\"ErrNumber\":0}\n"
            "{\"call\":\"ConnectionType\",\"result\":0,\"ErrNumber\":0}\n");

  std::ofstream(file) << "not json";
  // Nothing is sent: the shell may already have exited, and a write to its input would then
  // end this process with SIGPIPE.
  ShellProcess refused({"--properties", file.string()});
  output.clear();
  EXPECT_EQ(refused.Wait(&output), 2);
  EXPECT_EQ(output, "");
  EXPECT_NE(refused.Errors().find("corrupt property file"), std::string::npos) << refused.Errors();
  std::filesystem::remove(file);
}

// The property file also takes plain values, as a person writes them; a file the shell could not
// write at the end is refused at the start.
TEST(ShellPropertiesTest, PlainValuesAreReadAndAnUnwritableFileIsRefusedAtOnce) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("scalelink-plain-" + std::to_string(getpid()) + ".json");
  std::ofstream(file) << R"({"Model": 2, "CommPort": 3, "NetWork": true})";
  ShellProcess shell({"--properties", file.string()});
  shell.Send("Model");
  shell.Send("CommPort");
  shell.Send("NetWork");
  std::string output;
  EXPECT_EQ(shell.Wait(&output), 0) << shell.Errors();
  EXPECT_EQ(output,
            "{\"call\":\"Model\",\"result\":2,\"ErrNumber\":0}\n"
            "{\"call\":\"CommPort\",\"result\":3,\"ErrNumber\":0}\n"
            "{\"call\":\"NetWork\",\"result\":true,\"ErrNumber\":0}\n");
  std::filesystem::remove(file);

  ShellProcess refused({"--properties", "/no-such-folder/scalelink.json"});
  output.clear();
  EXPECT_EQ(refused.Wait(&output), 2);
  EXPECT_EQ(output, "");
  EXPECT_NE(refused.Errors().find("cannot write property file /no-such-folder/scalelink.json"),
            std::string::npos)
      << refused.Errors();
}

// Ctrl-C during a wait ends the wait with an error line; the shell goes on and saves its
// properties at the end.
TEST(ShellPropertiesTest, CtrlCInterruptsAWaitNotTheShell) {
  const std::filesystem::path file = std::filesystem::temp_directory_path() /
                                     ("scalelink-interrupt-" + std::to_string(getpid()) + ".json");
  std::filesystem::remove(file);
  ShellProcess shell({"--properties", file.string()});
  shell.Send("Model = 2");
  ASSERT_EQ(shell.ReadLine(), R"({"set":"Model","value":2,"ErrNumber":0})");
  shell.Send(".wait scales 1 60000");
  const std::int64_t deadline = platform::NowMs() + 20000;
  while (!shell.Catches(SIGINT) && platform::NowMs() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the next look at its state
  }
  ASSERT_TRUE(shell.Catches(SIGINT)) << "the wait never began";
  shell.Signal(SIGINT);
  const auto interrupted = shell.ReadLine();
  ASSERT_TRUE(interrupted);
  EXPECT_NE(interrupted->find(R"("wait":"scales")"), std::string::npos) << *interrupted;
  EXPECT_NE(interrupted->find("interrupted by Ctrl-C"), std::string::npos) << *interrupted;
  shell.Send("Model");
  EXPECT_EQ(shell.ReadLine(), R"({"call":"Model","result":2,"ErrNumber":0})");
  EXPECT_EQ(shell.Wait(), 0) << shell.Errors();
  std::ifstream saved(file);
  const std::string text{std::istreambuf_iterator<char>(saved), std::istreambuf_iterator<char>()};
  EXPECT_NE(text.find("Model"), std::string::npos) << text;
  std::filesystem::remove(file);
}

}  // namespace
}  // namespace scalelink::testing
