#include "installation.h"

#include "account.h"
#include "base/process_state.h"
#include "store/settings.h"
#include "stderr_message_boxes.h"

#include <sqlite3.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::admin {

namespace fs = std::filesystem;

std::optional<fs::path> FindInstallation(const std::string& dir, std::string* error) {
  std::error_code ec;
  const fs::path path = fs::absolute(dir, ec).lexically_normal();
  if (ec || !fs::is_directory(path, ec)) {
    *error = dir + " is not an installation: it is not a folder";
    return std::nullopt;
  }
  if (!fs::exists(path / kWorkingDbName, ec) && !fs::exists(path / kModelDbName, ec)) {
    *error = dir + " is not an installation: it holds neither " + kWorkingDbName + " nor " +
             kModelDbName + " (tarvo_admin init DIR makes one)";
    return std::nullopt;
  }
  fs::path clean = path;
  if (clean.has_relative_path() && clean.filename().empty()) clean = clean.parent_path();
  return clean;
}

bool OpenInstallation(const fs::path& dir, std::string* error) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    *error = dir.string() + " cannot be examined";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    if (::geteuid() != 0) {
      std::string why;
      const auto owner = AccountOf(st.st_uid, &why);
      *error = dir.string() + " belongs to the user " +
               (owner ? owner->name : std::to_string(st.st_uid)) +
               ": run tarvo_admin as that user or as root";
      return false;
    }
    const auto owner = AccountOf(st.st_uid, error);
    if (!owner || !ActAs(*owner, error)) return false;
  }
  InstallStderrMessageBoxes();
  engine::ProcessState& state = engine::State();
  state.install_folder = dir.string() + "/";
  state.gs_Service_Password = store::fRead_Setting("SERVICE_PASSWORD");
  return true;
}

std::optional<std::vector<std::string>> KnownCodes(const fs::path& dir, std::string* error) {
  const fs::path model = dir / kModelDbName;
  sqlite3* db = nullptr;
  std::vector<std::string> codes;
  auto fail = [&](const std::string& why) {
    *error = "the list of known settings codes cannot be read from " + model.string() + ": " + why;
    if (db != nullptr) sqlite3_close(db);
    return std::nullopt;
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
    if (const unsigned char* text = sqlite3_column_text(stmt, 0)) {
      codes.emplace_back(reinterpret_cast<const char*>(text));
    }
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) return fail(sqlite3_errmsg(db));
  sqlite3_close(db);
  return codes;
}

std::optional<std::string> FindKnownCode(const std::vector<std::string>& known,
                                         const std::string& code) {
  for (const std::string& k : known) {
    if (::strcasecmp(k.c_str(), code.c_str()) == 0) return k;
  }
  return std::nullopt;
}

}  // namespace tarvo::admin
