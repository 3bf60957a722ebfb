#include "base/log.h"

#include "base/clock.h"
#include "base/process_state.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tarvo::base {
namespace {

// The file a path or descriptor names, without its times: asking for a
// file's times makes the kernel give the file's next change a time stamp of
// its own (fine-grained) instead of the clock tick's, so every line would
// change the file's inode, which the file system then has to write back.
// Measured on ext4: another process's flush of its own file (the report
// service's database) after two such lines took about 60 µs longer; after
// lines with this check, no longer than after lines without any check. Only
// the inode number and the device are asked for.
struct FileId {
  ino_t ino = 0;
  dev_t dev = 0;
  bool operator==(const FileId&) const = default;
};

std::optional<FileId> IdOf(int dirfd, const char* path, int flags) {
  struct statx sx {};
  if (::statx(dirfd, path, flags, STATX_INO, &sx) == 0) {
    return FileId{static_cast<ino_t>(sx.stx_ino), makedev(sx.stx_dev_major, sx.stx_dev_minor)};
  }
  // A kernel without statx, or a sandbox that refuses it.
  if (errno != ENOSYS && errno != EPERM) return std::nullopt;
  struct stat st {};
  const int rc = *path == '\0' ? ::fstat(dirfd, &st) : ::stat(path, &st);
  if (rc != 0) return std::nullopt;
  return FileId{st.st_ino, st.st_dev};
}

// The day's log file, kept open from line to line: a line then costs a
// write and a look at the name (is it still this file?) instead of an open,
// a write and a close. Another day, another install folder, or a file that
// was removed or renamed away opens the file by its name again.
class OpenLog {
 public:
  // The descriptor for path, or -1 when it cannot be opened.
  int For(const std::string& path) {
    if (fd_ >= 0 && path == path_ && IdOf(AT_FDCWD, path.c_str(), 0) == id_) return fd_;
    Close();
    // O_CREAT creates the file but never the folder: a missing log folder
    // drops the line, as the installation owns that folder. O_NONBLOCK keeps
    // a FIFO or device in the file's place from blocking the caller; it
    // changes nothing for a regular file.
    fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK,
                 0644);
    if (fd_ >= 0) {
      if (const std::optional<FileId> id = IdOf(fd_, "", AT_EMPTY_PATH)) {
        path_ = path;
        id_ = *id;
      }
    }
    return fd_;
  }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
  }
  std::mutex& mutex() { return mutex_; }

 private:
  std::mutex mutex_;
  int fd_ = -1;
  std::string path_;
  std::optional<FileId> id_;  // the file the descriptor is open on
};

// Never destroyed: a line may still be written while the process ends, and
// a program that links this code twice (its own copy and the component's)
// must not see one object destroyed twice. The descriptor ends with the
// process.
OpenLog& Log() {
  alignas(OpenLog) static unsigned char storage[sizeof(OpenLog)];
  static OpenLog* const log = ::new (storage) OpenLog();
  return *log;
}

}  // namespace

std::string LogFilePath(int year, int month, int day) {
  char name[32];
  std::snprintf(name, sizeof name, "log/%04d-%02d-%02d.log", year, month, day);
  return InstallPath(name);
}

void fWrite_Log(std::string_view sMessage) noexcept { WriteLogLines({sMessage}); }

void WriteLogLines(std::initializer_list<std::string_view> messages) noexcept {
  try {
    if (base::State().install_folder.empty() || messages.size() == 0) return;
    const LocalTime t = CurrentClock().Now();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d  [DLL] ", t.year, t.month,
                  t.day, t.hour, t.minute, t.second);
    std::string lines;
    std::size_t size = 0;
    for (std::string_view message : messages) size += sizeof stamp + message.size() + 2;
    lines.reserve(size);
    for (std::string_view message : messages) lines.append(stamp).append(message).append("\r\n");

    const std::string path = LogFilePath(t.year, t.month, t.day);
    const std::lock_guard<std::mutex> hold(Log().mutex());
    const int fd = Log().For(path);
    if (fd < 0) return;
    // One write for all the lines: with O_APPEND the kernel places it
    // atomically at the end, so lines from other processes never land inside.
    ssize_t n;
    do {
      n = ::write(fd, lines.data(), lines.size());
    } while (n < 0 && errno == EINTR);
  } catch (...) {
    // The log never disturbs its caller.
  }
}

}  // namespace tarvo::base
