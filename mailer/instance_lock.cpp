// flock-based single-instance lock.
#include "instance_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tarvo::mailer {

base::Result<std::unique_ptr<InstanceLock>> InstanceLock::Acquire(
    const std::filesystem::path& file) {
  // O_CLOEXEC keeps programs started by this process from inheriting the descriptor, which would
  // hold the lock after the service ends. O_NOFOLLOW makes a symbolic link at this path an error.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return base::Status::Io("the lock file " + file.string() +
                            " cannot be opened: " + std::strerror(errno));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved because close may change errno.
    const int why = errno;
    ::close(fd);
    return base::Status::Io(
        why == EWOULDBLOCK
            ? "another tarvo_excel_mail is running on this installation (" + file.string() + ")"
            : "the lock file " + file.string() + " cannot be locked: " + std::strerror(why));
  }
  return std::unique_ptr<InstanceLock>(new InstanceLock(fd));
}

// Closing the descriptor gives up the lock; the file itself stays.
InstanceLock::~InstanceLock() { ::close(fd_); }

}  // namespace tarvo::mailer
