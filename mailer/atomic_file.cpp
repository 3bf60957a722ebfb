// Temporary files for atomic replacement.
#include "atomic_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tarvo::mailer {

base::Result<std::filesystem::path> WriteTempFile(const std::filesystem::path& folder,
                                                  const std::string& stem,
                                                  const std::string& text) {
  std::string temp = (folder / ("." + stem + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return base::Status::Io(std::strerror(errno));
  std::size_t done = 0;
  int failure = 0;
  while (done < text.size() && failure == 0) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
    } else if (errno != EINTR) {
      failure = errno;
    }
  }
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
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

}  // namespace tarvo::mailer
