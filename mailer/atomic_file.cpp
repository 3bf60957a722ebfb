// Temporary files for atomic replacement.
#include "atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarvo::mailer {

namespace {

// Writes all of text to fd and flushes it: 0, or errno.
int WriteAndFlush(int fd, const std::string& text) {
  // write may store only part of the text, so done counts what is stored and each turn goes on
  // from there: of 10000 bytes with 4096 taken, the next call offers the remaining 5904.
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      return errno;
    }
  }
  return ::fsync(fd) != 0 ? errno : 0;
}

std::string SelfPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

base::Result<std::filesystem::path> WriteTempFile(const std::filesystem::path& folder,
                                                  const std::string& stem,
                                                  const std::string& text) {
  std::string temp = (folder / ("." + stem + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return base::Status::Io(std::strerror(errno));
  int failure = WriteAndFlush(fd, text);
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0) {
    ::unlink(temp.c_str());
    return base::Status::Io(std::strerror(failure));
  }
  return std::filesystem::path(temp);
}

void SyncFolder(const std::filesystem::path& folder) {
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

base::Result<NewFile> NewFile::Write(const std::filesystem::path& folder,
                                     const std::string& stem, const std::string& text, Kind kind) {
  // An unnamed file is named through /proc; without /proc (or without
  // O_TMPFILE in the file system) a hidden name is used instead.
  const int fd = kind == Kind::kHidden
                     ? (errno = EOPNOTSUPP, -1)
                     : ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // Name() will link the file through this path, so it is tried before the text is written; if it
  // does not resolve, the hidden file is used.
  if (fd >= 0 && ::access(SelfPath(fd).c_str(), F_OK) == 0) {
    if (const int failure = WriteAndFlush(fd, text); failure != 0) {
      ::close(fd);
      return base::Status::Io(std::strerror(failure));
    }
    return NewFile(fd, {});
  }
  // An open descriptor here means the /proc path did not resolve. Otherwise only the errors that
  // stand for no O_TMPFILE support, or for kHidden, lead to the hidden file; a full disk or a
  // missing folder is reported.
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return base::Status::Io(std::strerror(errno));
  }
  auto temp = WriteTempFile(folder, stem, text);
  if (!temp) return temp.status();
  return NewFile(-1, std::move(*temp));
}

// The source is left with -1 and an empty path, so its destructor neither closes nor unlinks what
// has moved.
NewFile::NewFile(NewFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), temp_(std::exchange(other.temp_, {})) {}

NewFile::~NewFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

int NewFile::Name(const std::filesystem::path& target) {
  if (fd_ >= 0) {
    // The /proc entry is a symbolic link, hence AT_SYMLINK_FOLLOW. linkat fails with EEXIST
    // instead of replacing, and the descriptor stays open then, so the caller can try another
    // name.
    if (::linkat(AT_FDCWD, SelfPath(fd_).c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0)
      return errno;
    ::close(std::exchange(fd_, -1));
    return 0;
  }
  if (temp_.empty()) return EBADF;  // named already
  if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
    return errno;
  // An empty path marks the file as named: the destructor then unlinks nothing and a second call
  // gets EBADF.
  temp_.clear();
  return 0;
}

}  // namespace tarvo::mailer
