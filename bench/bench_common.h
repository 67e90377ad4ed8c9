#pragma once
// What every benchmark program shares: its command line, process CPU and memory readings,
// medians, the peer process that plays the scales, and plain blocking sockets for the raw
// references.
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace scalelink::bench {

// --smoke: tiny sizes and one round, only shows that the program runs and prints its figures.
// --peer-cpu N: the peer process runs under `taskset -c N` (unset: wherever the kernel likes).
// --rounds N: measured rounds per figure (alternating ours and the reference).
// --ms N: length of one timed round.
struct Options {
  bool smoke = false;
  int peerCpu = -1;
  int rounds = 0;
  int ms = 0;
};
Options ParseOptions(int argc, char** argv, int defaultRounds, int defaultMs);

// The body of a program's main(): run()'s exit status, or 1 with "program: why" on stderr when it
// throws (an unknown option, a peer that failed, a goal that could not be measured).
int RunMain(const char* program, const std::function<int()>& run);

// The CPUs this process may run on, e.g. "0" or "0-1", and the placement line every program
// prints first.
std::string OwnCpus();
void PrintPlacement(const char* program, const Options& options);

double WallMs();        // monotonic
double ProcessCpuMs();  // user + system time of every thread of this process
long RssKb();           // resident set size now

double Median(std::vector<double> values);
// "a b c" with the given precision, for the per-round figures.
std::string Join(const std::vector<double>& values, int precision);
// "met" / "NOT met".
const char* Verdict(bool met);

// The peer: bench_peer (or another program built next to this one) in a process of its own,
// under taskset when a CPU is given. It reads commands from its stdin (a pipe from us) and
// answers on its stdout; closing the pipe tells bench_peer to finish.
class Peer {
 public:
  Peer(int cpu, const std::vector<std::string>& args, const std::string& program = "bench_peer");
  ~Peer();  // closes its stdin and waits for it
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  void Send(const std::string& line);
  std::string ReadLine();  // throws std::runtime_error when the peer ended
  void Finish();           // closes its stdin and waits; throws when it failed
  double CpuMs() const;    // time its threads have run so far (the scheduler's count)
  void Signal(int sig) const;

 private:
  pid_t pid_ = -1;
  int toPeer_ = -1;
  std::FILE* fromPeer_ = nullptr;
};

// Blocking sockets for the raw references.
int RawListen(std::uint16_t& port);  // 127.0.0.1, port 0 = any; returns the descriptor
int RawAccept(int listener);         // TCP_NODELAY set, as our sockets have it
void WriteAll(int fd, const std::string& bytes);
bool ReadExact(int fd, char* into, std::size_t n);  // false at end of stream

// The exact frames a simulated scale exchanges, made by its own code.
std::string WeightRequest();
std::string WeightAnswer();  // weight 0x123456
std::string ActivationRequest(bool beforeSale);

}  // namespace scalelink::bench
