// Micro benchmarks of the link's pure steps, each set against one raw loopback round trip (a
// blocking 5-byte request and 10-byte answer with a peer process, measured in the same run): a
// step that costs a small share of that cannot bound the exchange rate or the sale intake.
// FrameChecksum also has its bitwise definition beside it as its own reference.
//
//   bench_micro [--smoke] [--peer-cpu N] [Google Benchmark flags]
#include <benchmark/benchmark.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_common.h"
#include "encoding/char_tables.h"
#include "encoding/conversions.h"
#include "link/command_table.h"
#include "link/frame.h"
#include "link/link_state.h"
#include "link/receiver.h"
#include "sales/sale_decoder.h"
#include "sim/scale_protocol.h"
#include "values/variant.h"

namespace scalelink::bench {
namespace {

// Stays -1 until main accepts the raw peer's connection, which happens before any benchmark runs;
// main closes it once every benchmark has finished, and only BM_RawRoundTrip uses it.
int rawFd = -1;  // connected to the raw scale peer while the benchmarks run

// Four-byte groups with every kind of bit pattern, so the check value's table is exercised
// rather than one hot entry.
std::vector<std::array<std::uint8_t, 4>> Groups() {
  // The 256 groups are indexed with i & 255 in both checksum benchmarks, so the table and bitwise
  // versions cycle through the same inputs in the same order.
  std::vector<std::array<std::uint8_t, 4>> g(256);
  std::uint32_t x = 0x9E3779B9u;
  for (auto& a : g) {
    for (auto& b : a) {
      // A xorshift step: from a nonzero seed the state never becomes zero, so the bytes never
      // settle into a run of zeros. The sequence is the same on every run.
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      // Only the low 8 bits of each state are kept, giving one byte per step and four steps per
      // group.
      b = static_cast<std::uint8_t>(x);
    }
  }
  return g;
}

// A full sale report: ten sales, 130 bytes, 26 check values.
std::string SaleFrame() {
  std::vector<sales::SaleRecord> sales(10);
  for (int k = 0; k < 10; ++k) {
    // Every field is offset by k, so the ten records in the report all differ from one another.
    sales[k].Memory = static_cast<std::uint16_t>(100 + k);
    sales[k].FactorNo = static_cast<std::uint16_t>(300 + k);
    sales[k].Price = 66036u + k;
    sales[k].Weight = 1000u + k;
    sales[k].Year = 1391;
    sales[k].Month = 3;
    sales[k].Day = 14;
  }
  return sim::SaleReport(sales, 0);
}

// Collector divides each iteration's time by this counter. For example, 2000 ns per iteration with
// 40 units gives 50 ns per unit.
void SetUnits(benchmark::State& state, double units) {
  state.counters["units"] = units;
}

void BM_FrameChecksum(benchmark::State& state) {
  const auto groups = Groups();
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask wraps the index from 255 back to 0 with no bounds check, which depends on Groups()
    // returning exactly 256 entries.
    const auto& g = groups[i++ & 255];
    // DoNotOptimize keeps the result alive, so the compiler cannot drop the checksum call whose
    // cost is being measured.
    benchmark::DoNotOptimize(link::FrameChecksum(g[0], g[1], g[2], g[3]));
  }
  SetUnits(state, 1);
}
BENCHMARK(BM_FrameChecksum)->Name("FrameChecksum per check value");

void BM_FrameChecksumBitwise(benchmark::State& state) {
  const auto groups = Groups();
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& g = groups[i++ & 255];
    benchmark::DoNotOptimize(link::FrameChecksumBitwise(g[0], g[1], g[2], g[3]));
  }
  SetUnits(state, 1);
}
BENCHMARK(BM_FrameChecksumBitwise)->Name("reference: FrameChecksumBitwise per check value");

void BM_FrameChecksPerFrame(benchmark::State& state) {
  const std::string frame = SaleFrame();
  // With units set to 1, the figure is the cost of validating the whole report, not of a single
  // check value.
  for (auto _ : state) benchmark::DoNotOptimize(link::FrameChecksValid(frame));
  SetUnits(state, 1);
}
BENCHMARK(BM_FrameChecksPerFrame)->Name("FrameChecksum per frame (130-byte report, 26 groups)");

void BM_AssembleWeightRequest(benchmark::State& state) {
  auto link = std::make_unique<link::LinkState>();
  link::BuildCommandTable(*link);
  for (auto _ : state) {
    // The row is loaded again on every iteration, immediately before assembly, so each pass runs
    // the same load-then-assemble sequence.
    link::LoadRow(*link, link::Command::ReadWeight);
    benchmark::DoNotOptimize(link::AssembleRequest(*link, link::Command::ReadWeight));
  }
  SetUnits(state, 1);
}
BENCHMARK(BM_AssembleWeightRequest)->Name("request assembly: ReadWeight (5 bytes)");

void BM_AssembleMemoryRequest(benchmark::State& state) {
  auto link = std::make_unique<link::LinkState>();
  link::BuildCommandTable(*link);
  std::vector<std::uint8_t> payload(21);
  // The payload bytes are 0, 7, 14 … 140; every value fits in a byte.
  for (std::size_t j = 0; j < payload.size(); ++j) payload[j] = static_cast<std::uint8_t>(7 * j);
  for (auto _ : state) {
    // Each iteration repeats the full sequence of clear, fill, load and assemble, so the timed
    // work is identical from pass to pass.
    link::ClearSendBuffer(*link);
    link::FillPayload(*link, payload);
    link::LoadRow(*link, link::Command::WriteDirectMemory);
    benchmark::DoNotOptimize(link::AssembleRequest(*link, link::Command::WriteDirectMemory));
  }
  SetUnits(state, 1);
}
BENCHMARK(BM_AssembleMemoryRequest)
    ->Name("request assembly: memory write (21 bytes, 35-byte frame)");

void BM_SerialReceiver(benchmark::State& state) {
  auto link = std::make_unique<link::LinkState>();
  link::BuildCommandTable(*link);
  sim::ScaleState scale;
  std::string request;
  {
    // The request is built once outside the loop, only to get a genuine answer from the simulated
    // scale for the receiver to consume.
    link::ClearSendBuffer(*link);
    link::FillPayload(*link, {0, 5});
    link::LoadRow(*link, link::Command::ReadDirectMemory);
    request = link::AssembleRequest(*link, link::Command::ReadDirectMemory);
  }
  const std::string answer = sim::Execute(scale, request).Answer;  // 40 bytes
  for (auto _ : state) {
    // These four steps put the link back into its waiting-for-answer state for ReadDirectMemory,
    // so every iteration feeds the bytes from the same starting state as the first.
    link::ResetReceiveState(*link);
    link->InFlight.ReceivePosition = 0;
    link::LoadRow(*link, link::Command::ReadDirectMemory);
    link->InFlight.WaitingAnswer = true;
    for (const char c : answer) link::ReceiveByte(*link, static_cast<unsigned char>(c));
    // AnswerOk is checked after the last byte. If a good answer is refused, the benchmark is
    // reported as an error rather than timed.
    if (!link->InFlight.AnswerOk) state.SkipWithError("the receiver refused a good answer");
  }
  // The answer's length is used as the unit count, so Collector reports the cost per received
  // byte.
  SetUnits(state, static_cast<double>(answer.size()));
}
BENCHMARK(BM_SerialReceiver)->Name("serial receiver per byte (40-byte answer)");

void BM_DecodeSaleReport(benchmark::State& state) {
  auto link = std::make_unique<link::LinkState>();
  link::PacketRecord record{"127.0.0.2", SaleFrame(), 20, false, 0};
  auto slots = std::make_unique<sales::SaleSlots>();
  // The decoder writes count as an output; only the value left by the last iteration is checked
  // after the loop.
  std::uint8_t count = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(sales::DecodeSalePacket(*link, record, *slots, count));
  }
  if (count != 10) state.SkipWithError("the report did not decode to ten sales");
  SetUnits(state, 1);
}
BENCHMARK(BM_DecodeSaleReport)->Name("sale record decoding per report (ten sales)");

void NameBenchmark(benchmark::State& state, const char* name) {
  auto& text = encoding::Encoding();
  // The model code and both tables are set before the loop, so each iteration measures only the
  // conversion and the field read.
  text.ModelCode = 1;
  encoding::BuildPcToScaleTable(text);
  encoding::BuildScaleToPcTable(text);
  for (auto _ : state) {
    encoding::TextToScaleCodes(text, name, false);
    benchmark::DoNotOptimize(text.ScaleTextField(1));
  }
  SetUnits(state, 1);
}
BENCHMARK_CAPTURE(
    NameBenchmark, persian,
    "\u0633\u06cc\u0628 \u0632\u0645\u06cc\u0646\u06cc \u0645\u0645\u062a\u0627\u0632")
    ->Name("TextToScaleCodes per name (Persian, 15 letters)");
BENCHMARK_CAPTURE(NameBenchmark, latin, "Golden Apples 1")
    ->Name("TextToScaleCodes per name (Latin, 15 letters)");

// What one system call costs on this machine: the event loop makes one more per exchange on
// each side than a blocking read does.
void BM_TrivialSyscall(benchmark::State& state) {
  // getppid does almost no work inside the kernel, so its cost approximates the bare price of
  // entering and leaving a system call.
  for (auto _ : state) benchmark::DoNotOptimize(getppid());
  SetUnits(state, 1);
}
BENCHMARK(BM_TrivialSyscall)->Name("reference: one trivial system call (getppid)");

void BM_EpollWaitIdle(benchmark::State& state) {
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  epoll_event events[8];
  // The set is empty and the timeout is 0, so every call returns at once; this measures only the
  // call's overhead.
  for (auto _ : state) benchmark::DoNotOptimize(epoll_wait(ep, events, 8, 0));
  close(ep);
  SetUnits(state, 1);
}
BENCHMARK(BM_EpollWaitIdle)->Name("reference: epoll_wait with nothing ready");

void BM_RawRoundTrip(benchmark::State& state) {
  const std::string request = WeightRequest();
  char answer[16];
  for (auto _ : state) {
    WriteAll(rawFd, request);
    // Exactly 10 bytes are read, the answer size named in the benchmark; the buffer has room for
    // 16.
    if (!ReadExact(rawFd, answer, 10)) state.SkipWithError("raw scale hung up");
  }
  SetUnits(state, 1);
}
BENCHMARK(BM_RawRoundTrip)->Name("reference: raw loopback round trip (5 + 10 bytes)");

// Keeps the median (or the single run) of every benchmark, in nanoseconds per iteration.
class Collector : public benchmark::ConsoleReporter {
 public:
  Collector() : ConsoleReporter(OO_Tabular) {}  // plain text: the output goes to a results file

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // A result is kept either when it is a plain iteration run without repetitions, or when it
      // is the median aggregate of repeated runs; every other aggregate is skipped.
      const bool single = run.repetitions <= 1 && run.run_type == Run::RT_Iteration;
      if (!single && run.aggregate_name != "median") continue;
      // CPU time for the steps (another process taking the core does not count); wall time for
      // the round trip, which is mostly waiting.
      const bool trip =
          std::string(run.run_name.function_name).find("round trip") != std::string::npos;
      const double time = trip ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
      // This converts from the run's time unit to nanoseconds. For example, 1.5 µs divided by a
      // multiplier of 1e6 gives 1.5e-6 s, which times 1e9 is 1500 ns.
      const double ns = time / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      const auto units = run.counters.find("units");
      // A run without the units counter counts as one unit per iteration.
      const double per = units == run.counters.end() ? 1 : static_cast<double>(units->second);
      std::string name = run.run_name.function_name;
      order.push_back(name);
      perUnitNs[name] = ns / per;
      perIterationNs[name] = ns;
    }
    // The runs are passed on unchanged, so the library's usual table is still printed.
    ConsoleReporter::ReportRuns(runs);
  }
  std::vector<std::string> order;
  std::map<std::string, double> perUnitNs;
  std::map<std::string, double> perIterationNs;
};

}  // namespace
}  // namespace scalelink::bench

int main(int argc, char** argv) {
  using namespace scalelink::bench;
  bool smoke = false;
  int peerCpu = -1;
  // argv[0] comes first because benchmark::Initialize treats the first argument as the program
  // name.
  std::vector<std::string> args = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--smoke") {
      smoke = true;
    } else if (a == "--peer-cpu" && i + 1 < argc) {
      peerCpu = std::atoi(argv[++i]);
    } else {
      args.push_back(a);
    }
  }
  if (smoke) {
    args.push_back("--benchmark_min_time=0.001");
  } else {
    // The repetition flags are inserted straight after the program name, ahead of any flags the
    // user passed through.
    args.insert(args.begin() + 1,
                {"--benchmark_repetitions=3", "--benchmark_report_aggregates_only=true"});
  }
  std::vector<char*> cargs;
  // cargs points into the strings held by args, so args must not change or be destroyed while the
  // library reads the pointers.
  for (auto& a : args) cargs.push_back(a.data());
  int cargc = static_cast<int>(cargs.size());
  benchmark::Initialize(&cargc, cargs.data());
  // Initialize strips the flags it recognises; anything left over is an error and the program
  // exits with 1.
  if (benchmark::ReportUnrecognizedArguments(cargc, cargs.data())) return 1;
  try {
    Options o;
    o.smoke = smoke;
    o.peerCpu = peerCpu;
    PrintPlacement("micro", o);
    std::uint16_t port = 0;
    const int listener = RawListen(port);
    Peer raw(peerCpu, {"raw", "--port", std::to_string(port), "--address", "127.0.0.5"});
    // The connection is accepted before reading "ready" from the peer, and the round-trip
    // benchmark relies on rawFd being set before it runs.
    rawFd = RawAccept(listener);
    if (raw.ReadLine() != "ready") throw std::runtime_error("raw scale not ready");

    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    close(rawFd);
    close(listener);

    const std::string reference = "reference: raw loopback round trip (5 + 10 bytes)";
    // The map's operator[] yields 0 if the round trip was filtered out of the run; the division on
    // the next lines is guarded against that.
    const double trip = collector.perUnitNs[reference];
    std::printf(
        "\nper unit, medians of CPU time; share of one raw loopback round trip (%.0f ns "
        "wall):\n",
        trip);
    for (const std::string& name : collector.order) {
      if (name == reference) continue;
      const double ns = collector.perUnitNs[name];
      std::printf("  %-58s %9.2f ns   %8.5f of a round trip\n", name.c_str(), ns,
                  trip > 0 ? ns / trip : 0);
    }
    // Again, operator[] gives 0 for a filtered-out benchmark, and the table > 0 check then skips
    // the comparison.
    const double table = collector.perUnitNs["FrameChecksum per check value"];
    const double bitwise = collector.perUnitNs["reference: FrameChecksumBitwise per check value"];
    if (table > 0)
      std::printf("  FrameChecksum table vs its bitwise definition: %.2fx faster\n",
                  bitwise / table);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_micro: %s\n", e.what());
    return 1;
  }
}
