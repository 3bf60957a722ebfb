// The class registry file; see registry.h for its format and rules.
#include "automation/registry.h"

#include "automation/names.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvo::automation {
namespace {

// Load skips a line only when it equals this text exactly, and Save writes it back on top. After a
// change here, the header of an existing file would be kept as an ordinary comment below the new
// one.
constexpr char kHeader[] = "# tarvo class registry: ProgID <TAB> CLSID <TAB> library path";

// Reads errno when called, so nothing that may change errno can run between the failed call and
// this one.
std::string ErrnoText(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // write may take fewer bytes than offered, so the loop goes on from the first unwritten byte;
    // an interrupted call is repeated.
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Closes the descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Home folder of the calling user from the account database, or "".
std::string HomeFromPasswd() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when the system names no limit, hence the fallback size. The strings in pw
  // point into this buffer, so the folder must be copied out before it goes.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr)
    return "";
  return found->pw_dir;
}

// The file a change must replace: a registry reached through a symbolic link
// is changed where the link points, so the link stays.
std::filesystem::path RealTarget(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path p = path;
  // The hop limit ends a loop of links. A relative target counts from the link's own folder:
  // /a/classes pointing to ../b/classes gives /a/../b/classes.
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(p, ec); ++hops) {
    std::filesystem::path target = std::filesystem::read_symlink(p, ec);
    if (ec) break;
    p = target.is_absolute() ? target : p.parent_path() / target;
  }
  return p;
}

}  // namespace

std::filesystem::path RegistryPath() {
  // A variable set to empty text counts as unset, here and below.
  if (const char* p = std::getenv("TARVO_CLASS_REGISTRY"); p != nullptr && *p != '\0') return p;
  std::filesystem::path base;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x != '\0') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') {
    base = std::filesystem::path(h) / ".config";
  } else if (const std::string home = HomeFromPasswd(); !home.empty()) {
    // Without HOME (a service started with a bare environment) the account's
    // home still names the same file as for its interactive sessions.
    base = std::filesystem::path(home) / ".config";
  } else {
    base = ".config";
  }
  return base / "tarvo" / "classes";
}

base::Result<ClassRegistry> ClassRegistry::Load(const std::filesystem::path& path) {
  ClassRegistry reg;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // The exists check can overwrite errno, so the open's error is saved for the message. Only a
    // file known to be absent gives an empty registry; if the check itself fails, Load reports an
    // error.
    const int open_errno = errno;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec) && !ec) return reg;
    errno = open_errno;
    return base::Status::Io(ErrnoText("cannot read class registry", path));
  }
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line == kHeader) continue;
    if (line.front() == '#') {
      reg.other_lines_.push_back(line);
      continue;
    }
    const auto t1 = line.find('\t');
    const auto t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    // Exactly two tabs and three non-empty fields make an entry. For "A<TAB>B<TAB>C", t1 is 1 and
    // t2 is 3, so the fields start at 0, 2 and 4.
    if (t2 == std::string::npos || line.find('\t', t2 + 1) != std::string::npos || t1 == 0 ||
        t2 == t1 + 1 || t2 + 1 == line.size()) {
      reg.other_lines_.push_back(line);
      continue;
    }
    reg.entries_.push_back(
        RegistryEntry{line.substr(0, t1), line.substr(t1 + 1, t2 - t1 - 1), line.substr(t2 + 1)});
  }
  if (in.bad()) return base::Status::Io(ErrnoText("cannot read class registry", path));
  return reg;
}

// The pointer leads into entries_, so a later Add or RemoveLibrary can leave it dangling.
const RegistryEntry* ClassRegistry::Find(std::string_view name) const {
  for (const RegistryEntry& e : entries_) {
    if (EqualsNoCase(e.prog_id, name) || EqualsNoCase(e.clsid, name)) return &e;
  }
  return nullptr;
}

void ClassRegistry::Add(RegistryEntry entry) {
  // One call can remove two entries: with (P1, C1) and (P2, C2) present, adding (P1, C2) drops
  // both.
  std::erase_if(entries_, [&](const RegistryEntry& e) {
    return EqualsNoCase(e.prog_id, entry.prog_id) || EqualsNoCase(e.clsid, entry.clsid);
  });
  entries_.push_back(std::move(entry));
}

std::size_t ClassRegistry::RemoveLibrary(std::string_view library) {
  // Unlike names and ids, the path must match exactly, so callers pass the form that
  // RegisteredLibraryPath gives.
  return std::erase_if(entries_, [&](const RegistryEntry& e) { return e.library == library; });
}

base::Status ClassRegistry::Save(const std::filesystem::path& registry) const {
  const std::filesystem::path path = RealTarget(registry);
  // Checked before anything is written, since a tab or line break inside a field would change how
  // Load splits the line.
  for (const RegistryEntry& e : entries_) {
    for (const std::string* field : {&e.prog_id, &e.clsid, &e.library}) {
      if (field->empty() || field->find_first_of("\t\r\n") != std::string::npos) {
        return base::Status::InvalidArgument("cannot write class registry " + path.string() +
                                             ": field '" + *field +
                                             "' is empty or holds a tab or line break");
      }
    }
  }
  std::ostringstream text;
  text << kHeader << '\n';
  // Kept lines all go before the entries, so a comment that stood between two entries moves up.
  for (const std::string& l : other_lines_) text << l << '\n';
  for (const RegistryEntry& e : entries_)
    text << e.prog_id << '\t' << e.clsid << '\t' << e.library << '\n';

  std::error_code ec;
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return base::Status::Io("cannot create folder " + dir.string() +
                            " for the class registry: " + ec.message());
  }
  // The temporary file shares the folder because rename cannot cross file systems. mkstemp
  // replaces the X's in place, so tmp then holds the real name.
  std::string tmp = (dir / (path.filename().string() + ".XXXXXX")).string();
  Fd fd(::mkstemp(tmp.data()));
  if (fd.get() < 0) return base::Status::Io(ErrnoText("cannot create a temporary file in", dir));
  struct stat st {};
  // mkstemp creates the file for its owner only; without copying the old mode, or 0644 for a new
  // registry, other users could lose read access.
  const mode_t mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
  // The data is flushed before the rename, so a crash cannot leave the new name on unwritten
  // content. The chain stops at the first failure, and release keeps the destructor from closing
  // the descriptor twice.
  const bool ok = ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), text.str()) &&
                  ::fsync(fd.get()) == 0 && ::close(fd.release()) == 0;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    // The message is built before unlink, which may change errno.
    base::Status failure = base::Status::Io(ErrnoText("cannot write class registry", path));
    ::unlink(tmp.c_str());
    return failure;
  }
  // The rename itself must reach the disk too, or a crash may bring back the
  // old registry.
  if (Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); d.get() >= 0) {
    ::fsync(d.get());
  }
  return {};
}

base::Status UpdateRegistry(const std::filesystem::path& registry,
                            const std::function<void(ClassRegistry&)>& change) {
  // Links are resolved first so that processes reaching one registry by different links use the
  // same lock file.
  const std::filesystem::path path = RealTarget(registry);
  std::error_code ec;
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : ".";
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    return base::Status::Io("cannot create folder " + dir.string() +
                            " for the class registry: " + ec.message());
  }
  // The lock needs its own file: Save replaces the registry by rename, so a lock on the registry
  // would stay with the old file.
  const std::string lock_path = path.string() + ".lock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (lock.get() < 0) return base::Status::Io(ErrnoText("cannot open lock file", lock_path));
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return base::Status::Io(ErrnoText("cannot lock", lock_path));
  }
  // Loading happens under the lock, so the change builds on the latest saved state and no other
  // locked update is lost.
  auto reg = ClassRegistry::Load(path);
  if (!reg) return reg.status();
  // The callback must not call UpdateRegistry for the same registry: the second flock would wait
  // forever for this one.
  change(*reg);
  return reg->Save(path);  // the lock goes with the descriptor
}

std::string RegisteredLibraryPath(const std::filesystem::path& library) {
  std::error_code ec;
  // weakly_canonical accepts a path whose last parts do not exist, so a deleted library can still
  // be unregistered.
  std::filesystem::path p = std::filesystem::weakly_canonical(library, ec);
  if (ec) p = std::filesystem::absolute(library, ec);
  return p.string();
}

base::Status UnregisterLibrary(const std::filesystem::path& library,
                               const std::filesystem::path& registry) {
  const std::string path = RegisteredLibraryPath(library);
  return UpdateRegistry(registry, [&](ClassRegistry& reg) { reg.RemoveLibrary(path); });
}

}  // namespace tarvo::automation
