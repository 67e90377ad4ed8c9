/*
 * Implements the helpers every benchmark shares: option parsing, clock and memory readings from
 * the kernel, summary figures, a child process driven over two pipes, blocking loopback sockets,
 * and request and answer frames built by the link and simulator code. Peer starts the child with
 * its stdin and stdout redirected to pipes. Send writes lines to one pipe and ReadLine reads lines
 * from the other. Finish, which the destructor also runs, closes the child's stdin, reaps the
 * child and throws unless it exited with status 0. Failed system calls throw std::system_error
 * through Fail, and RunMain turns any exception into exit status 1.
 */
#include "bench/bench_common.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include "link/command_table.h"
#include "link/frame.h"
#include "link/link_state.h"
#include "sim/scale_protocol.h"

// Passed to posix_spawnp so that the child inherits this process's environment.
extern char** environ;

namespace scalelink::bench {

namespace {

// Reads errno when it throws, so it must be called straight after the failing call. The Peer
// constructor sets errno to posix_spawnp's return code first, because that function returns its
// error instead of setting errno.
[[noreturn]] void Fail(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// Consumes the following argument by advancing i. std::atoi gives 0 for text that is not a number
// instead of throwing.
int IntArg(int argc, char** argv, int& i) {
  if (i + 1 >= argc) throw std::invalid_argument(std::string(argv[i]) + " needs a number");
  return std::atoi(argv[++i]);
}

// Resolves a program that sits next to the running executable. For example, /x/bin/bench_collect
// and "scalelink" give /x/bin/scalelink. readlink does not add a terminating NUL, so the string is
// built from the length n.
std::string ProgramPath(const std::string& program) {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) Fail("readlink /proc/self/exe");
  std::string path(self, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1) + program;
}

}  // namespace

// A later option overrides an earlier one. --rounds and --ms are raised to at least 1, so
// "--rounds 0" gives one round.
Options ParseOptions(int argc, char** argv, int defaultRounds, int defaultMs) {
  Options o;
  o.rounds = defaultRounds;
  o.ms = defaultMs;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--smoke") {
      o.smoke = true;
    } else if (a == "--peer-cpu") {
      o.peerCpu = IntArg(argc, argv, i);
    } else if (a == "--rounds") {
      o.rounds = std::max(1, IntArg(argc, argv, i));
    } else if (a == "--ms") {
      o.ms = std::max(1, IntArg(argc, argv, i));
    } else {
      throw std::invalid_argument("unknown option " + std::string(a) +
                                  " (--smoke, --peer-cpu N, --rounds N, --ms N)");
    }
  }
  // This runs after the loop, so --smoke forces one round wherever it stands among the options.
  if (o.smoke) o.rounds = 1;
  return o;
}

int RunMain(const char* program, const std::function<int()>& run) {
  try {
    return run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", program, e.what());
    return 1;
  }
}

// Collapses runs of consecutive CPUs: an affinity of {0,1,2,5} prints "0-2,5". The inner loop
// extends last while the next CPU is set, and c = last skips over the run.
std::string OwnCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return "?";
  std::string text;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (!CPU_ISSET(c, &set)) continue;
    int last = c;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &set)) ++last;
    if (!text.empty()) text += ",";
    text += std::to_string(c);
    if (last > c) text += "-" + std::to_string(last);
    c = last;
  }
  return text;
}

void PrintPlacement(const char* program, const Options& options) {
  // The std::to_string temporary lives until the end of the full expression, so its c_str() stays
  // valid while printf runs.
  std::printf("== %s: driver on cpu %s, peer on cpu %s%s\n", program, OwnCpus().c_str(),
              options.peerCpu < 0 ? "any" : std::to_string(options.peerCpu).c_str(),
              options.smoke ? " (smoke run: sizes too small to mean anything)" : "");
  std::fflush(stdout);
}

double WallMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double ProcessCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

long RssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value is in kB. std::atol skips the leading spaces and stops at " kB".
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// Takes its argument by value so that sorting leaves the caller's round order intact. With an even
// count it averages the two middle values: {3,1,4,2} gives (2+3)/2 = 2.5.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Join(const std::vector<double>& values, int precision) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(precision);
  for (std::size_t i = 0; i < values.size(); ++i) out << (i ? " " : "") << values[i];
  return out.str();
}

const char* Verdict(bool met) {
  return met ? "met" : "NOT met";
}

// Both pipes are O_CLOEXEC, so the child keeps only the copies that dup2 places on 0 and 1. Those
// copies do not carry the close-on-exec flag. When a CPU is given, the command becomes "taskset -c
// N program ...", and posix_spawnp finds taskset through PATH.
Peer::Peer(int cpu, const std::vector<std::string>& args, const std::string& program) {
  int in[2];
  int out[2];
  if (pipe2(in, O_CLOEXEC) != 0) Fail("pipe");
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    Fail("pipe");
  }
  std::vector<std::string> argv;
  if (cpu >= 0) argv = {"taskset", "-c", std::to_string(cpu)};
  argv.push_back(ProgramPath(program));
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const int rc = posix_spawnp(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends here. Closing toPeer_ later then gives the child end of file
  // on stdin, and the child's exit gives fgets end of file.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    errno = rc;
    Fail("spawn " + argv[0]);
  }
  toPeer_ = in[1];
  // Wraps the read end in a stdio stream for fgets. Finish's fclose also closes the descriptor.
  fromPeer_ = fdopen(out[0], "r");
}

Peer::~Peer() {
  try {
    Finish();
  } catch (const std::exception&) {
  }
}

void Peer::Send(const std::string& line) {
  WriteAll(toPeer_, line + "\n");
}

std::string Peer::ReadLine() {
  char line[4096];
  if (!fromPeer_ || !std::fgets(line, sizeof line, fromPeer_)) {
    throw std::runtime_error("the peer process ended");
  }
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void Peer::Finish() {
  // pid_ is reset below, so a second call returns at once. The destructor therefore does nothing
  // after an explicit Finish.
  if (pid_ < 0) return;
  if (toPeer_ >= 0) close(toPeer_);
  toPeer_ = -1;
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (fromPeer_) std::fclose(fromPeer_);
  fromPeer_ = nullptr;
  // Only a normal exit with code 0 counts as success. Death by a signal or a nonzero exit code
  // throws.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error("the peer process failed");
  }
}

// Sums the first field of each thread's schedstat, which is the time that thread has spent running
// in nanoseconds. The directory exists only until the child is reaped.
double Peer::CpuMs() const {
  const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
  double ns = 0;
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream stat(task.path() / "schedstat");
    double run = 0;
    if (stat >> run) ns += run;
  }
  return ns / 1e6;
}

void Peer::Signal(int sig) const {
  if (pid_ > 0) kill(pid_, sig);
}

// Binds to loopback. Port 0 lets the kernel pick a free port, and getsockname writes the chosen
// port back into port.
int RawListen(std::uint16_t& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) Fail("socket");
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, SOMAXCONN) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(fd);
    Fail("listen");
  }
  port = ntohs(a.sin_port);
  return fd;
}

// Retries when a signal interrupts the call or when the client left before it was accepted.
int RawAccept(int listener) {
  int fd;
  do {
    fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && (errno == EINTR || errno == ECONNABORTED));
  if (fd < 0) Fail("accept");
  const int on = 1;
  // Disables Nagle's algorithm so that small frames are sent at once.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("write");
    done += static_cast<std::size_t>(n);
  }
}

// Returns false at end of stream, even after part of the n bytes has arrived.
bool ReadExact(int fd, char* into, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    const ssize_t got = read(fd, into + done, n - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) Fail("read");
    if (got == 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

namespace {

// Each call builds its frame in a new LinkState, so no state carries over from one frame to the
// next.
std::string Request(std::uint8_t row, std::initializer_list<std::uint8_t> payload) {
  auto state = std::make_unique<link::LinkState>();
  link::BuildCommandTable(*state);
  link::ClearSendBuffer(*state);
  if (payload.size() > 0) link::FillPayload(*state, payload);
  link::LoadRow(*state, row);
  return link::AssembleRequest(*state, row);
}

}  // namespace

std::string WeightRequest() {
  return Request(link::Command::ReadWeight, {});
}

// Runs the simulator's own handler on the weight request, so the answer matches what a simulated
// scale sends back.
std::string WeightAnswer() {
  sim::ScaleState state;
  state.Weight = 0x123456;
  return sim::Execute(state, WeightRequest()).Answer;
}

// The single payload byte is 170 when beforeSale is set and 0 otherwise.
std::string ActivationRequest(bool beforeSale) {
  return Request(link::Command::ActivateScale, {static_cast<std::uint8_t>(beforeSale ? 170 : 0)});
}

}  // namespace scalelink::bench
