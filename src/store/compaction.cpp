// fCompact_DB of compaction.h. The working file is never missing or partly
// written: the compacted copy is complete and flushed before it takes the
// working file's name in one rename, and every failure before that rename
// leaves the original untouched.
#include "store/compaction.h"

#include "base/environment.h"
#include "store/database.h"
#include "store/file_lock.h"
#include "store/file_ops.h"
#include "store/files.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::store {
namespace {

const CompactionTestHooks* Hooks() { return base::CurrentEnvironment().compaction_hooks; }

void At(CompactStep step) {
  const CompactionTestHooks* hooks = Hooks();
  if (hooks && hooks->at_step) hooks->at_step(step);
}

// Closes an SQLite handle however it was left.
struct SqliteHandle {
  sqlite3* db = nullptr;
  ~SqliteHandle() { sqlite3_close_v2(db); }
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

bool OpenSqlite(const std::string& path, int flags, SqliteHandle& h) {
  if (sqlite3_open_v2(path.c_str(), &h.db, flags, nullptr) != SQLITE_OK) return false;
  sqlite3_busy_timeout(h.db, 2000);
  return true;
}

// The first answer of a pragma on its own connection to path; nullopt when
// the file does not open or the pragma fails.
std::optional<std::string> PragmaAnswer(const std::string& path, int flags, const char* pragma) {
  SqliteHandle h;
  if (!OpenSqlite(path, flags, h)) return std::nullopt;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(h.db, pragma, -1, &stmt, nullptr) != SQLITE_OK) return std::nullopt;
  std::optional<std::string> answer;
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    if (const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) {
      answer = text;
    }
  }
  sqlite3_finalize(stmt);
  return answer;
}

// Folds a write-ahead log (and rolls back any hot journal) into the main file
// and leaves it in rollback mode, so that the file alone is the database and no
// stale -wal file can be replayed onto its replacement.
bool MakeSelfContained(const std::string& path) {
  if (PragmaAnswer(path, SQLITE_OPEN_READWRITE, "PRAGMA journal_mode=DELETE") != "delete") {
    return false;
  }
  return !fFile_Exist(path + "-wal") && !fFile_Exist(path + "-journal");
}

bool VacuumInto(const std::string& source, const std::string& target) {
  SqliteHandle h;
  if (!OpenSqlite(source, SQLITE_OPEN_READONLY, h)) return false;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(h.db, "VACUUM INTO ?1", -1, &stmt, nullptr) != SQLITE_OK) return false;
  sqlite3_bind_text(stmt, 1, target.c_str(), -1, SQLITE_TRANSIENT);
  const bool ok = sqlite3_step(stmt) == SQLITE_DONE;
  sqlite3_finalize(stmt);
  return ok;
}

bool PassesQuickCheck(const std::string& path) {
  return PragmaAnswer(path, SQLITE_OPEN_READONLY, "PRAGMA quick_check") == "ok";
}

bool SameFile(int fd, const std::string& path) {
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// Creates path anew for this process only: whatever stood under the name is
// removed first, and the new file is made without following a link.
int CreateFresh(const std::string& path) {
  ::unlink(path.c_str());
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

void Compact(const std::string& sPath, bool bBackup) {
  if (!fFile_Exist(sPath)) return;
  // A connection of this process has the file: compaction needs it exclusively,
  // and taking a lock here would mean closing a descriptor SQLite relies on.
  if (IsOpenInThisProcess(sPath)) return;
  auto lock = FileLock::Acquire(sPath, FileLock::Mode::kExclusive, std::chrono::milliseconds(0));
  if (!lock) return;
  At(CompactStep::kLocked);

  struct stat original {};
  if (::stat(sPath.c_str(), &original) != 0) return;
  if (!MakeSelfContained(sPath)) return;

  const std::string temp_folder = fGet_Temp_Path();
  if (bBackup) {
    Fd backup{CreateFresh(temp_folder + "backup.mdb")};
    Fd source{::open(sPath.c_str(), O_RDONLY | O_CLOEXEC)};
    if (backup.fd < 0 || source.fd < 0) return;
    if (!CopyFd(source.fd, backup.fd) || ::fsync(backup.fd) != 0) return;
  }
  At(CompactStep::kBackedUp);

  const std::string temp = temp_folder + "temp.mdb";
  Fd compacted{CreateFresh(temp)};
  if (compacted.fd < 0) return;
  auto drop_temp = [&] {
    if (SameFile(compacted.fd, temp)) ::unlink(temp.c_str());
  };
  if (!VacuumInto(sPath, temp) || !PassesQuickCheck(temp) || ::fsync(compacted.fd) != 0 ||
      ::fchmod(compacted.fd, original.st_mode & 07777) != 0) {
    drop_temp();
    return;
  }
  At(CompactStep::kVacuumed);

  // Only our own temp.mdb may replace the working file. Another process that
  // compacts through the same temporary folder may put its own temp.mdb under
  // that name at any moment, so the file is first moved to a name of this
  // process alone and checked there; no one else can change it after that.
  std::string claimed = temp + ".XXXXXX";
  Fd placeholder{::mkostemp(claimed.data(), O_CLOEXEC)};
  if (placeholder.fd < 0) {
    drop_temp();
    return;
  }
  if (::rename(temp.c_str(), claimed.c_str()) != 0 || !SameFile(compacted.fd, claimed)) {
    ::unlink(claimed.c_str());
    drop_temp();
    return;
  }
  const bool force_copy = Hooks() && Hooks()->force_copy_beside;
  if (!force_copy && ::rename(claimed.c_str(), sPath.c_str()) == 0) {
    // The rename is done; a folder that cannot be flushed only makes it less
    // durable across a power loss.
    (void)SyncParentDir(sPath);
    At(CompactStep::kReplaced);
    return;
  }
  // Across file systems: a flushed copy beside the working file takes its name.
  if ((force_copy || errno == EXDEV) && ::lseek(compacted.fd, 0, SEEK_SET) == 0 &&
      PublishCopy(compacted.fd, sPath, original.st_mode, /*replace=*/true, nullptr,
                  [] { At(CompactStep::kCopiedBeside); })) {
    At(CompactStep::kReplaced);
  }
  ::unlink(claimed.c_str());
}

}  // namespace

void fCompact_DB(const std::string& sPath, bool bBackup) {
  try {
    Compact(sPath, bBackup);
  } catch (const std::exception&) {
    // A failed compaction ends silently; the file in place stays in use.
  }
}

}  // namespace tarvo::store
