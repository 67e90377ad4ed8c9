#pragma once
// What the soaks read of their settings and of the process: sizes from the environment, memory
// and CPU used.
#include <sys/resource.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/clock.h"
#include "platform/event_loop.h"

namespace scalelink::soak {

inline std::size_t Setting(const char* name, std::size_t fallback) {
  const char* v = std::getenv(name);
  return v ? std::strtoul(v, nullptr, 10) : fallback;
}

inline long RssKb() {
  std::ifstream status("/proc/self/status");
  std::string key;
  long value = 0;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> value;
      return value;
    }
    status.ignore(1 << 10, '\n');
  }
  return 0;
}

inline double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

inline double ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto ms = [](timeval t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// The share of one core the loop's thread uses while nothing is asked of it for 2 s (after
// 200 ms for what is still under way to end): a loop that spins shows here.
inline double IdleShare(platform::EventLoop& loop) {
  loop.RunUntil([] { return false; }, platform::NowMs() + 200);
  const double cpuStart = ThreadCpuMs();
  const std::int64_t start = platform::NowMs();
  loop.RunUntil([] { return false; }, start + 2000);
  return (ThreadCpuMs() - cpuStart) / static_cast<double>(platform::NowMs() - start);
}

// Two descriptors per scale in one process, and more: the soft limit raised to the hard one.
inline rlim_t RaiseFileLimit() {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  return files.rlim_cur;
}

}  // namespace scalelink::soak
