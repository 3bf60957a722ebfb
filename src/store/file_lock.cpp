/*
 * Takes a flock on a file and makes sure the locked file is still the one its path names. Acquire
 * opens, locks without blocking and compares the two; a replaced file is opened again, a contended
 * one retried until the deadline. The descriptor then belongs to the FileLock, with -1 marking an
 * object that owns nothing.
 */
#include "store/file_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tarvo::store {
namespace {

bool SameFile(int fd, const std::string& path) {
  struct stat by_fd {
  }, by_path{};
  if (::fstat(fd, &by_fd) != 0 || ::stat(path.c_str(), &by_path) != 0) return false;
  return by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

}  // namespace

base::Result<FileLock> FileLock::Acquire(const std::string& path, Mode mode,
                                         std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const int op = (mode == Mode::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  for (;;) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      return base::Status::Io("cannot open " + path + ": " + std::strerror(errno));
    }
    int rc;
    while ((rc = ::flock(fd, op)) != 0 && errno == EINTR) {
    }
    if (rc == 0) {
      if (SameFile(fd, path)) return FileLock(fd);
      // The file was replaced (compacted) between our open and the lock: lock
      // the new one instead.
      ::close(fd);
      continue;
    }
    // close may overwrite errno, and the branches below depend on flock's own error.
    const int lock_errno = errno;
    ::close(fd);
    // The deadline is checked only after a failed attempt, so a zero timeout still tries once.
    // With 50 ms and pauses of 20 ms, attempts fall at about 0, 20, 40 and 60 ms, and the last one
    // gives up.
    if (lock_errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
      if (lock_errno == EWOULDBLOCK) {
        return base::Status::Timeout(path + " is in use by another connection");
      }
      return base::Status::Io("cannot lock " + path + ": " + std::strerror(lock_errno));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);
}

int FileLock::Release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

}  // namespace tarvo::store
