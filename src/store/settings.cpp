/*
 * Keeps settings as rows of code and value, passing the values of the password codes through
 * encryption on the way in and decryption on the way out. Saving and reading both open the
 * database on demand and build their SQL as text with quotes doubled. Exceptions derived from
 * std::exception end as false or an empty string.
 */
#include "store/settings.h"

#include "base/log.h"
#include "store/database.h"
#include "store/secret_box.h"
#include "store/sql_text.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <string_view>

namespace tarvo::store {

bool IsProtectedSetting(const std::string& sCode) {
  // Setting_Code compares without regard to case, so "mail_password" names the
  // same row as MAIL_PASSWORD and must be protected as well.
  auto same = [&](std::string_view code) {
    // Lengths count too, so MAIL_PASSWORD2 does not match. Only sCode is raised to upper case, so
    // the codes passed to same must be written in capitals.
    return std::equal(sCode.begin(), sCode.end(), code.begin(), code.end(), [](char a, char b) {
      return std::toupper(static_cast<unsigned char>(a)) == b;
    });
  };
  return same("MAIL_PASSWORD") || same("SERVICE_PASSWORD");
}

bool fSave_Setting(const std::string& sCode, const std::string& sValue) {
  try {
    fOpen_DB();
    std::string stored = sValue;
    if (IsProtectedSetting(sCode)) {
      auto sealed = ProtectValue(sValue);
      if (!sealed) {
        // Never falls back to storing the secret in clear.
        base::fWrite_Log("fSave_Setting: " + sCode + " is not saved: " + sealed.status().message());
        return false;
      }
      stored = std::move(*sealed);
    }
    const std::string code = DoubleQuotes(sCode);
    const std::string value = DoubleQuotes(stored);
    const std::string insert =
        "insert into Excel_Settings (Setting_Code, Setting_Value) values ('" + code + "', '" +
        value + "')";
    const std::string update = "update Excel_Settings set Setting_Code = '" + code +
                               "', Setting_Value = '" + value +
                               "', Modify_Time = now() where Setting_Code = '" + code + "'";
    // The update is reached only when the insert is rejected, so keeping one row per code depends
    // on the table refusing a second row for it.
    return fExec_Insert_Update(insert, update);
  } catch (const std::exception& e) {
    base::fWrite_Log("fSave_Setting: " + sCode + " is not saved: " + e.what());
    return false;
  }
}

std::string fRead_Setting(const std::string& sCode) {
  try {
    fOpen_DB();
    auto rows = QueryRows("select Setting_Value from Excel_Settings where Setting_Code = '" +
                          DoubleQuotes(sCode) + "'");
    // The order matters: front() is valid only once the query has succeeded and returned a row.
    // The last test catches a null value.
    if (!rows || rows->rows.empty() || !rows->rows.front().front()) return "";
    std::string value = std::move(*rows->rows.front().front());
    // An ordinary setting that happens to begin with the marker comes back as stored, and a
    // password without the marker is taken as clear text.
    if (!IsProtectedSetting(sCode) || !IsProtectedValue(value)) return value;
    auto clear = UnprotectValue(value);
    if (clear) return std::move(*clear);
    base::fWrite_Log("fRead_Setting: the protected value of " + sCode +
                     " cannot be read: " + clear.status().message());
    return "";
  } catch (const std::exception& e) {
    base::fWrite_Log("fRead_Setting: " + sCode + " cannot be read: " + e.what());
    return "";
  }
}

}  // namespace tarvo::store
