#include "pending_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

namespace tarvo::addin {
namespace {

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// ".<name>.XXXXXX" beside path, as a mkstemp template.
std::string TempTemplate(const std::string& path) {
  const auto slash = path.rfind('/');
  const std::size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, name_at) + "." + path.substr(name_at) + ".XXXXXX";
}

// Replaces the trailing "XXXXXX" of a TempTemplate with random letters and
// digits; false (errno set) when no random bytes can be had.
bool FillRandom(std::string& name) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) return false;
  for (std::size_t i = 0; i < sizeof bytes; ++i) {
    name[name.size() - sizeof bytes + i] = kChars[bytes[i] % (sizeof kChars - 1)];
  }
  return true;
}

void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);  // durability of the rename; the report is complete either way
  ::close(fd);
}

}  // namespace

base::Result<std::unique_ptr<PendingFile>> PendingFile::Create(const std::string& final_path) {
  const std::string folder = FolderOf(final_path);
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (::access(self.c_str(), W_OK) == 0) {
      return std::unique_ptr<PendingFile>(new PendingFile(final_path, fd, std::string()));
    }
    ::close(fd);  // no /proc: the unnamed file cannot be reopened by name
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return base::Status::Io("no file can be created in " + folder + ": " + std::strerror(errno));
  }
  std::string temp = TempTemplate(final_path);
  const int named = ::mkostemp(temp.data(), O_CLOEXEC);
  if (named < 0) {
    return base::Status::Io("no temporary file can be created beside " + final_path + ": " +
                            std::strerror(errno));
  }
  return std::unique_ptr<PendingFile>(new PendingFile(final_path, named, temp));
}

PendingFile::PendingFile(std::string final_path, int fd, std::string temp_path)
    : final_path_(std::move(final_path)), fd_(fd), temp_path_(std::move(temp_path)) {
  write_path_ = temp_path_.empty() ? "/proc/self/fd/" + std::to_string(fd_) : temp_path_;
}

PendingFile::~PendingFile() {
  if (!committed_ && !temp_path_.empty()) ::unlink(temp_path_.c_str());
  ::close(fd_);
}

base::Status PendingFile::Commit() {
  if (committed_) return {};
  if (::fsync(fd_) != 0) {
    return base::Status::Io("the report cannot be written to disk: " +
                            std::string(std::strerror(errno)));
  }
  if (temp_path_.empty()) {
    // A new report is named at once (one change of the folder). Over an
    // older report the unnamed file gets a temporary name first: linkat
    // cannot replace a name, rename can.
    const int linked =
        ::linkat(AT_FDCWD, write_path_.c_str(), AT_FDCWD, final_path_.c_str(), AT_SYMLINK_FOLLOW);
    if (linked == 0) {
      committed_ = true;
      SyncFolder(FolderOf(final_path_));
      return {};
    }
    if (errno != EEXIST) {
      return base::Status::Io("the report cannot be moved to " + final_path_ + ": " +
                              std::strerror(errno));
    }
    // A random name is tried as it is (linkat refuses one that exists),
    // without making a file to reserve it (each file made costs an inode).
    for (int attempt = 0; temp_path_.empty(); ++attempt) {
      std::string temp = TempTemplate(final_path_);
      if (!FillRandom(temp)) {
        return base::Status::Io("the report cannot be named beside " + final_path_ + ": " +
                                std::strerror(errno));
      }
      if (::linkat(AT_FDCWD, write_path_.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        temp_path_ = temp;
      } else if (errno != EEXIST || attempt > 100) {
        return base::Status::Io("the report cannot be named beside " + final_path_ + ": " +
                                std::strerror(errno));
      }
    }
  }
  if (std::rename(temp_path_.c_str(), final_path_.c_str()) != 0) {
    return base::Status::Io("the report cannot be moved to " + final_path_ + ": " +
                            std::strerror(errno));  // the destructor removes the temporary name
  }
  committed_ = true;
  SyncFolder(FolderOf(final_path_));
  return {};
}

}  // namespace tarvo::addin
