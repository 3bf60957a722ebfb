// Reading and writing settings codes with SQLite.
#include "installation_settings.h"

#include "local_setting.h"

#include <sqlite3.h>

#include <memory>

namespace tarvo::mailer {

// The bound is repeated in the header's extern declaration, so a new row means changing both.
const ExtraSetting kExtraSettings[4] = {
    {"MAIL_TLS", "none, try or require (default try; require with MAIL_NEED_CHECK Y)"},
    {"MAIL_TLS_VERIFY", "Y or N: check the server's certificate (default Y)"},
    {"MAIL_TLS_CA_FILE", "a CA bundle trusted besides the system's (a readable file)"},
    {"MAIL_RETRY_HOURS", "hours of temporary failures before a job is given up (default 48)"},
};

namespace {

// Deleters for unique_ptr, so that each early return below releases its handles.
struct Close {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct Finalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};

base::Result<std::unique_ptr<sqlite3, Close>> OpenDb(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // SQLite usually hands back a handle even when opening fails, and it must be closed too. It is
  // therefore owned before rc is checked, and stays open while sqlite3_errmsg reads from it. A
  // null handle leaves only the text for rc.
  std::unique_ptr<sqlite3, Close> out(db);
  if (rc != SQLITE_OK) {
    return base::Status::Io("the settings database " + path.string() + " cannot be opened: " +
                            (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  }
  // Waits up to 5 seconds for a lock held by another connection before a statement fails as busy.
  sqlite3_busy_timeout(db, 5000);
  return out;
}

}  // namespace

base::Result<std::map<std::string, std::string>> ReadSettingCodes(
    const std::filesystem::path& database, const std::vector<std::string>& codes) {
  std::map<std::string, std::string> out;
  for (const std::string& code : codes) {
    auto value = ReadLocalSetting(database, code);
    // The first code that cannot be read ends the call, and the values collected so far are
    // dropped.
    if (!value) return value.status();
    if (!value->empty()) out[code] = std::move(*value);
  }
  return out;
}

base::Status WriteSettingCode(const std::filesystem::path& database, const std::string& code,
                              const std::string& value) {
  // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new, empty database.
  auto opened = OpenDb(database, SQLITE_OPEN_READWRITE);
  if (!opened) return opened.status();
  const auto& db = *opened;
  sqlite3_stmt* raw = nullptr;
  // The upsert needs a unique index or primary key on Setting_Code; "excluded" stands for the row
  // the insert tried to add.
  const char* sql =
      "INSERT INTO Excel_Settings (Setting_Code, Setting_Value, Modify_Time) "
      "VALUES (?1, ?2, datetime('now', 'localtime')) ON CONFLICT (Setting_Code) DO UPDATE SET "
      "Setting_Value = excluded.Setting_Value, Modify_Time = excluded.Modify_Time";
  if (sqlite3_prepare_v2(db.get(), sql, -1, &raw, nullptr) != SQLITE_OK) {
    return base::Status::Io("the setting " + code +
                            " cannot be stored: " + sqlite3_errmsg(db.get()));
  }
  // Declared after the database, so it is destroyed first: sqlite3_close refuses to close a
  // connection that still has unfinalized statements.
  std::unique_ptr<sqlite3_stmt, Finalize> stmt(raw);
  sqlite3_bind_text(raw, 1, code.c_str(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(raw, 2, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
  // An insert yields no rows, so SQLITE_DONE is the only success.
  if (sqlite3_step(raw) != SQLITE_DONE) {
    return base::Status::Io("the setting " + code +
                            " cannot be stored: " + sqlite3_errmsg(db.get()));
  }
  return {};
}

}  // namespace tarvo::mailer
