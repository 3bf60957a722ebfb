// Settings codes of the installation that the report object has no property
// for (MAIL_TLS, MAIL_TLS_VERIFY, MAIL_TLS_CA_FILE, MAIL_RETRY_HOURS), read
// from and written to the installation's settings table (Excel_Settings of
// tarvo_Excel_Report.mdb in the install folder) with bound parameters.
// The report object (fInit) creates the file before these are used.
#pragma once

#include "base/status.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tarvo::mailer {

// The mail service's own settings codes, with what they take.
struct ExtraSetting {
  const char* code;
  const char* meaning;
};
extern const ExtraSetting kExtraSettings[4];

// The values of `codes` (a missing code, a null or empty value: absent), read
// with ReadLocalSetting; an I/O failure when the table cannot be read.
base::Result<std::map<std::string, std::string>> ReadSettingCodes(
    const std::filesystem::path& database, const std::vector<std::string>& codes);

// Stores one code (insert or update, Modify_Time now); an I/O failure when the
// database cannot be opened or written.
base::Status WriteSettingCode(const std::filesystem::path& database, const std::string& code,
                              const std::string& value);

}  // namespace tarvo::mailer
