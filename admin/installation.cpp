/*
 * Turns a folder name into an installation that the store can work on. FindInstallation only
 * examines the path, while OpenInstallation changes the whole process: its user, its message boxes
 * and the shared ProcessState, which must be set before the store is used. ReadSettingAsOwner
 * therefore runs OpenInstallation in a forked child and gets the value back through a pipe.
 * KnownCodes bypasses the store and queries the model database through SQLite, so it needs no
 * opened installation.
 */
#include "installation.h"

#include "account.h"
#include "base/process_state.h"
#include "store/database.h"
#include "store/settings.h"
#include "stderr_message_boxes.h"

#include <sqlite3.h>
#include <strings.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvo::admin {

namespace fs = std::filesystem;

base::Result<fs::path> FindInstallation(const std::string& dir) {
  std::error_code ec;
  const fs::path path = fs::absolute(dir, ec).lexically_normal();
  if (ec || !fs::is_directory(path, ec)) {
    return base::Status::NotFound(dir + " is not an installation: it is not a folder");
  }
  if (!fs::exists(path / kWorkingDbName, ec) && !fs::exists(path / kModelDbName, ec)) {
    return base::Status::NotFound(dir + " is not an installation: it holds neither " +
                                  kWorkingDbName + " nor " + kModelDbName +
                                  " (tarvo_admin init DIR makes one)");
  }
  fs::path clean = path;
  if (clean.has_relative_path() && clean.filename().empty()) clean = clean.parent_path();
  return clean;
}

base::Status OpenInstallation(const fs::path& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return base::Status::Io(dir.string() + " cannot be examined");
  if (st.st_uid != ::geteuid()) {
    if (::geteuid() != 0) {
      const auto owner = AccountOf(st.st_uid);
      return base::Status::InvalidArgument(dir.string() + " belongs to the user " +
                                           (owner ? owner->name : std::to_string(st.st_uid)) +
                                           ": run tarvo_admin as that user or as root");
    }
    // The switch to the owner comes before the first store call below, so the setting is read with
    // the owner's rights and not with root's.
    const auto owner = AccountOf(st.st_uid);
    if (!owner) return owner.status();
    if (base::Status acting = ActAs(*owner); !acting) return acting;
  }
  InstallStderrMessageBoxes();
  base::ProcessState& state = base::State();
  // Must be set before fRead_Setting, which reads from this folder. FindInstallation has removed a
  // trailing slash, so "/srv/a" becomes "/srv/a/".
  state.install_folder = dir.string() + "/";
  state.gs_Service_Password = store::fRead_Setting("SERVICE_PASSWORD");
  return {};
}

base::Result<fs::path> FindAndOpenInstallation(const std::string& dir) {
  base::Result<fs::path> path = FindInstallation(dir);
  if (!path) return path;
  if (const base::Status opened = OpenInstallation(*path); !opened) return opened;
  return path;
}

base::Result<std::string> ReadSettingAsOwner(const fs::path& dir, const std::string& code) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return base::Status::Io(std::string("no pipe: ") + std::strerror(errno));
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string text;
    // The first byte sent tells the parent what follows: 'V' a value, 'E' a refusal's text. An
    // empty setting arrives as "V", which keeps it apart from a child that died without sending
    // anything.
    char kind = 'E';
    if (const base::Status opened = OpenInstallation(dir); opened) {
      text = store::fRead_Setting(code);
      store::CloseDB();
      kind = 'V';
    } else {
      text = opened.message();
    }
    text.insert(text.begin(), kind);
    std::size_t done = 0;
    // write may take only part of the text, so the loop goes on from the first byte not yet sent.
    while (done < text.size()) {
      const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buffer[4096];
  ssize_t n = 0;
  // Reads to end of file before waiting for the child: a text larger than the pipe holds would
  // otherwise block the child in write and this process in waitpid. After a failed fork no writer
  // is left, so the loop ends at once.
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  if (pid > 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (pid < 0 || got.empty() || (got[0] != 'V' && got[0] != 'E')) {
    return base::Status::Io(code + " cannot be read from " + dir.string());
  }
  // The child's refusal keeps its own text; its code stays in the child.
  if (got[0] == 'E') return base::Status::InvalidArgument(got.substr(1));
  return got.substr(1);
}

base::Result<std::vector<std::string>> KnownCodes(const fs::path& dir) {
  const fs::path model = dir / kModelDbName;
  sqlite3* db = nullptr;
  std::vector<std::string> codes;
  auto fail = [&](const std::string& why) {
    base::Status failure = base::Status::Io(
        "the list of known settings codes cannot be read from " + model.string() + ": " + why);
    // SQLite usually hands out a handle even when opening fails, and it has to be closed too. The
    // error text was already copied into `why`, so closing cannot invalidate it.
    if (db != nullptr) sqlite3_close(db);
    return failure;
  };
  if (sqlite3_open_v2(model.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    return fail(db != nullptr ? sqlite3_errmsg(db) : "out of memory");
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "select Setting_Code from Excel_Settings order by rowid", -1, &stmt,
                         nullptr) != SQLITE_OK) {
    return fail(sqlite3_errmsg(db));
  }
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    // A row whose code is NULL yields no text and is skipped.
    if (const unsigned char* text = sqlite3_column_text(stmt, 0)) {
      codes.emplace_back(reinterpret_cast<const char*>(text));
    }
  }
  // Finalized before either exit, because sqlite3_close refuses a connection that still has a
  // statement.
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db));
  sqlite3_close(db);
  return codes;
}

std::optional<std::string> FindKnownCode(const std::vector<std::string>& known,
                                         const std::string& code) {
  for (const std::string& k : known) {
    // The list's spelling is returned, not the caller's: "wsdl" gives "WSDL" if the list has it
    // so.
    if (::strcasecmp(k.c_str(), code.c_str()) == 0) return k;
  }
  return std::nullopt;
}

}  // namespace tarvo::admin
