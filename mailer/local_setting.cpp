/*
 * Reads one value from the settings table through a read-only SQLite connection that is opened and
 * closed within the single call, so no state is kept between calls. A missing row and a null value
 * both give an empty string, and failures come back as an I/O status that names the database file.
 */
#include "local_setting.h"

#include <sqlite3.h>

#include <optional>

namespace tarvo::mailer {

base::Result<std::string> ReadLocalSetting(const std::filesystem::path& database,
                                           const std::string& code) {
  sqlite3* db = nullptr;
  std::optional<std::string> out;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    base::Status failure = base::Status::Io(database.string() + " cannot be read: " +
                                            (db != nullptr ? sqlite3_errmsg(db) : "out of memory"));
    sqlite3_close(db);
    return failure;
  }
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "select Setting_Value from Excel_Settings where Setting_Code = ?1",
                         -1, &stmt, nullptr) == SQLITE_OK &&
      sqlite3_bind_text(stmt, 1, code.data(), static_cast<int>(code.size()), SQLITE_TRANSIENT) ==
          SQLITE_OK) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(stmt, 0);
      out = text != nullptr ? reinterpret_cast<const char*>(text) : "";
    } else if (rc == SQLITE_DONE) {
      out = "";
    }
  }
  // The status copies SQLite's message, so it has to be built before the finalize and close below.
  base::Result<std::string> result =
      out ? base::Result<std::string>(std::move(*out))
          : base::Status::Io(database.string() + ": " + sqlite3_errmsg(db));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return result;
}

}  // namespace tarvo::mailer
