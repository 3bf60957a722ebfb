/*
 * Copies data between descriptors and puts finished copies under their final name. PublishCopy
 * fills a temporary file, sets its mode and flushes it, and only then renames or links it, so a
 * reader of the final name does not meet a half-written file. The folder is flushed last, because
 * the new name is recorded there.
 */
#include "store/file_ops.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvo::store {
namespace {

std::string ParentDir(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The failure of the last system call, described.
base::Status Failure(const std::string& what) {
  return base::Status::Io(what + ": " + std::strerror(errno));
}

}  // namespace

base::Status CopyFd(int in_fd, int out_fd) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(in_fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure("read failed");
    }
    if (n == 0) return {};
    // write may take fewer bytes than asked: if 65536 were read and 40000 written, the next round
    // writes the remaining 25536 from offset 40000.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out_fd, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return Failure("write failed");
      }
      done += w;
    }
  }
}

base::Status SyncParentDir(const std::string& path) {
  const std::string dir = ParentDir(path);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failure("cannot open folder " + dir);
  base::Status status = ::fsync(fd) == 0 ? base::Status() : Failure("cannot flush folder " + dir);
  ::close(fd);
  return status;
}

base::Status PublishCopy(int src_fd, const std::string& dest, unsigned mode, bool replace,
                         bool* exists, const std::function<void()>& before_move) {
  if (exists) *exists = false;
  // Rename and link work only within one file system, so the temporary file has to share dest's
  // folder.
  std::string temp = dest + ".tmp-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Failure("cannot create a temporary file beside " + dest);
  base::Status status = CopyFd(src_fd, fd);
  if (status && ::fchmod(fd, mode & 07777) != 0) status = Failure("cannot set the mode of " + temp);
  if (status && ::fsync(fd) != 0) status = Failure("cannot flush " + temp);
  // A close error counts only when nothing failed before it, so the first failure is the one
  // reported.
  if (::close(fd) != 0 && status) status = Failure("cannot close " + temp);
  if (status && before_move) before_move();
  if (status) {
    if (replace) {
      if (::rename(temp.c_str(), dest.c_str()) != 0) status = Failure("cannot rename to " + dest);
    } else if (::link(temp.c_str(), dest.c_str()) != 0) {
      // A taken name still returns a failed status; the caller tells it apart by exists alone.
      if (errno == EEXIST && exists) *exists = true;
      status = Failure("cannot create " + dest);
    }
  }
  // After a rename the temporary name is gone already; after a link or a
  // failure it is removed here.
  ::unlink(temp.c_str());
  // A failure here comes after dest already has its new content, so a failed status does not prove
  // that dest is untouched.
  if (status) status = SyncParentDir(dest);
  return status;
}

}  // namespace tarvo::store
