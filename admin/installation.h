// An installation of the component: the folder given to fInit, holding the
// working database (or the model it is first made from), log/ and the links
// to the read-only files of the install prefix.
//
// tarvo_admin reaches the installation through the component's own store
// (store/settings.h, store/database.h), so values are read and stored exactly
// as the component and its dialogs read and store them.
#pragma once

#include "base/status.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::admin {

inline constexpr char kWorkingDbName[] = "tarvo_Excel_Report.mdb";
inline constexpr char kModelDbName[] = "tarvo_Excel_Report_Model.mdb";

// The absolute path of `dir` when it is an installation: an existing folder
// holding the working database or the model database. Fails (not found)
// saying what is missing otherwise.
base::Result<std::filesystem::path> FindInstallation(const std::string& dir);

// Prepares this process to work on the installation `dir` (from
// FindInstallation): acts as the user that owns it (root switches to that
// user; another user is refused), makes it the install folder of the store,
// loads the service password, and shows the store's messages on standard
// error. Fails with the reason when the installation cannot be used.
base::Status OpenInstallation(const std::filesystem::path& dir);

// FindInstallation, then OpenInstallation on what it found: the path of the
// opened installation, or the first failure.
base::Result<std::filesystem::path> FindAndOpenInstallation(const std::string& dir);

// The value of one settings code of `dir`, read through the store by a child
// process that acts as the installation's owner (OpenInstallation), so this
// process keeps its own rights. Fails with the reason when it cannot be read.
base::Result<std::string> ReadSettingAsOwner(const std::filesystem::path& dir,
                                             const std::string& code);

// The known settings codes of the installation: the Setting_Code of every row
// of its model database's Excel_Settings, in table order. Fails (I/O) when the
// model cannot be read.
base::Result<std::vector<std::string>> KnownCodes(const std::filesystem::path& dir);

// `code` as the known list spells it (codes compare without regard to case),
// or nullopt when it is not in `known`.
std::optional<std::string> FindKnownCode(const std::vector<std::string>& known,
                                         const std::string& code);

}  // namespace tarvo::admin
