// Reading one code of the installation's settings table (Excel_Settings of the
// working database) that the report object has no property for. The report
// object (fInit) has made the file before this is used.
#pragma once

#include "base/status.h"

#include <filesystem>
#include <string>

namespace tarvo::mailer {

// The value of `code` in the working database `database` ("" for a missing
// code or a null value); an I/O failure when the table cannot be read.
base::Result<std::string> ReadLocalSetting(const std::filesystem::path& database,
                                           const std::string& code);

}  // namespace tarvo::mailer
