// Making an instance folder: the installation a mail service runs in.
//
// The install prefix (cmake --install) stays read-only and may belong to
// root; the instance folder links to its read-only files and holds everything
// that changes, owned by the user the service runs as:
//
//   libtarvo_excel_report.so, Model_Report_Mail.xla,
//   tarvo_Excel_Report_Model.mdb, Icon/, models/, bin/   links into the prefix
//   tarvo_Excel_Report.mdb   the working database, copied from the model
//   log/                     the component's log
//   reports/                 the reports (MAIL_FILE_PATH of a new database)
//
// The folder is 0700 and every file in it 0600. An existing working database,
// log or report is never replaced.
#pragma once

#include "account.h"
#include "base/status.h"

#include <filesystem>
#include <ostream>
#include <string>

namespace tarvo::admin {

// The read-only entries every instance folder links to.
inline constexpr const char* kLinkedEntries[] = {
    "libtarvo_excel_report.so", "Model_Report_Mail.xla", "tarvo_Excel_Report_Model.mdb",
    "Icon", "models", "bin"};

// The install prefix of this program: the folder above the bin/ it runs from.
std::filesystem::path OwnInstallPrefix();

// Success when `prefix` holds every entry of kLinkedEntries; otherwise fails
// (not found) naming the first that is missing.
base::Status CheckInstallPrefix(const std::filesystem::path& prefix);

// Makes or completes the instance folder `dir` for `user`, linking to
// `prefix`. Run by root for another user, it creates (or takes over an empty)
// `dir` and then acts as that user for the rest. Each step is reported as one
// line on `out`. Fails with the reason of the first step that failed.
base::Status MakeInstanceFolder(const std::filesystem::path& dir, const Account& user,
                                const std::filesystem::path& prefix, std::ostream& out);

}  // namespace tarvo::admin
