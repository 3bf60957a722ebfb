// Peak memory for the benchmarks: a process's /proc status fields, and the
// growth of the peak resident set while a step runs in a forked child.
// Header-only; Linux.
#pragma once

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tarvo::bench {

// A field of /proc/<pid>/status in kB (this process for pid 0); -1 when
// it cannot be read.
inline long StatusKb(const char* key, pid_t pid = 0) {
  const std::string file = pid ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status";
  std::FILE* f = std::fopen(file.c_str(), "r");
  if (!f) return -1;
  char line[256];
  long kb = -1;
  const std::size_t len = std::strlen(key);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, key, len) == 0) {
      kb = std::atol(line + len);
      break;
    }
  }
  std::fclose(f);
  return kb;
}

// Runs fn in a forked child and returns the growth of the child's peak
// resident set in kB. The child runs fn once first, so that the code it runs
// is mapped in (a forked child maps a library's code pages again as it first
// runs them, and they count as resident), then hands the heap's free pages
// back (earlier benchmarks leave many of them resident, which fn would reuse
// unseen) and resets its peak to the current resident set, so the figure is
// the memory fn itself needs, whatever ran before.
template <class Fn>
long PeakGrowthKb(Fn fn) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    fn();
    malloc_trim(0);
    long growth = -1;
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      const bool reset = std::fputs("5", f) >= 0;
      if (std::fclose(f) == 0 && reset) {
        const long before = StatusKb("VmHWM:");
        fn();
        growth = StatusKb("VmHWM:") - before;
      }
    }
    (void)!write(fds[1], &growth, sizeof growth);
    _exit(0);
  }
  close(fds[1]);
  long growth = -1;
  (void)!read(fds[0], &growth, sizeof growth);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return growth;
}

}  // namespace tarvo::bench
