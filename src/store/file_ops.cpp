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

bool Fail(std::string* error, const std::string& what) {
  if (error) *error = what + ": " + std::strerror(errno);
  return false;
}

}  // namespace

bool CopyFd(int in_fd, int out_fd, std::string* error) {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t n = ::read(in_fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(error, "read failed");
    }
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out_fd, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return Fail(error, "write failed");
      }
      done += w;
    }
  }
}

bool SyncParentDir(const std::string& path, std::string* error) {
  const std::string dir = ParentDir(path);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail(error, "cannot open folder " + dir);
  const bool ok = ::fsync(fd) == 0;
  if (!ok) Fail(error, "cannot flush folder " + dir);
  ::close(fd);
  return ok;
}

bool PublishCopy(int src_fd, const std::string& dest, unsigned mode, bool replace, bool* exists,
                 std::string* error, const std::function<void()>& before_move) {
  if (exists) *exists = false;
  std::string temp = dest + ".tmp-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(error, "cannot create a temporary file beside " + dest);
  bool ok = CopyFd(src_fd, fd, error);
  if (ok && ::fchmod(fd, mode & 07777) != 0) ok = Fail(error, "cannot set the mode of " + temp);
  if (ok && ::fsync(fd) != 0) ok = Fail(error, "cannot flush " + temp);
  if (::close(fd) != 0 && ok) ok = Fail(error, "cannot close " + temp);
  if (ok && before_move) before_move();
  if (ok) {
    if (replace) {
      if (::rename(temp.c_str(), dest.c_str()) != 0) ok = Fail(error, "cannot rename to " + dest);
    } else if (::link(temp.c_str(), dest.c_str()) != 0) {
      if (errno == EEXIST && exists) *exists = true;
      ok = Fail(error, "cannot create " + dest);
    }
  }
  // After a rename the temporary name is gone already; after a link or a
  // failure it is removed here.
  ::unlink(temp.c_str());
  if (ok) ok = SyncParentDir(dest, error);
  return ok;
}

}  // namespace tarvo::store
