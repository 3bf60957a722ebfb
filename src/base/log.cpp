#include "base/log.h"

#include "base/clock.h"
#include "base/process_state.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tarvo::store {

std::string LogFilePath(int year, int month, int day) {
  char name[32];
  std::snprintf(name, sizeof name, "log/%04d-%02d-%02d.log", year, month, day);
  return engine::InstallPath(name);
}

void fWrite_Log(std::string_view sMessage) noexcept {
  try {
    if (engine::State().install_folder.empty()) return;
    const LocalTime t = CurrentClock().Now();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d  [DLL] ", t.year, t.month,
                  t.day, t.hour, t.minute, t.second);
    std::string line;
    line.reserve(sizeof stamp + sMessage.size() + 2);
    line.append(stamp).append(sMessage).append("\r\n");

    const std::string path = LogFilePath(t.year, t.month, t.day);
    // O_CREAT creates the file but never the folder: a missing log folder drops
    // the line, as the installation owns that folder. O_NONBLOCK keeps a FIFO
    // or device in the file's place from blocking the caller; it changes
    // nothing for a regular file.
    const int fd = ::open(path.c_str(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) return;
    // One write per line: with O_APPEND the kernel places it atomically at the
    // end, so lines from other processes never land inside this one.
    ssize_t n;
    do {
      n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    ::close(fd);
  } catch (...) {
    // The log never disturbs its caller.
  }
}

}  // namespace tarvo::store
