// MAIL_AUTO_START_SERVICE on a systemd machine: "Y" enables the mail service
// unit of the instance folder, "N" disables it.
//
// The instance folder /var/lib/tarvo/<name> is served by the unit
// tarvo-excel-mail@<name>.service. The unit is changed with `systemctl
// enable` / `systemctl disable` (never started or stopped), and only when its
// state (`systemctl is-enabled`) differs. TARVO_SYSTEMD_ROOT, when set, names
// a scratch root: the instance folders are then under
// <root>/var/lib/tarvo and systemctl works on that root (--root), which needs
// no running systemd.
#pragma once

#include "base/status.h"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

namespace tarvo::mailer {

inline constexpr char kSystemdRootEnv[] = "TARVO_SYSTEMD_ROOT";

// The unit of the instance folder `install`, "tarvo-excel-mail@<name>.service";
// a not-found failure when `install` is not a folder directly under the
// instance root, invalid argument when its name cannot be an instance name.
base::Result<std::string> InstanceUnit(const std::filesystem::path& install);

// What applying the flag did: the unit is in the state the flag asks for.
struct AutostartChange {
  bool changed = false;  // systemctl enable/disable ran
  std::string message;   // one line for the operator
};

// Applies `flag` ("Y" or "N", blanks around it ignored) to the unit of the
// instance folder `install`. A failure with the operator's line: invalid
// argument for any other value (nothing is changed) or a folder no unit can
// serve (not found when it is not an instance folder), I/O when systemctl
// enable/disable fails.
base::Result<AutostartChange> ApplyAutostart(const std::string& flag,
                                             const std::filesystem::path& install);

// Applies the flag at the start of each pass of the mail service: only when
// it differs from the flag handled at the pass before (so once at start and
// once after each change), and nothing for an empty flag or a folder that no
// unit serves. Reports on `err` what was changed or what failed.
class AutostartKeeper {
 public:
  explicit AutostartKeeper(std::filesystem::path install) : install_(std::move(install)) {}
  void Apply(const std::string& flag, std::ostream& err);

 private:
  std::filesystem::path install_;
  std::optional<std::string> applied_;  // the flag handled last
};

}  // namespace tarvo::mailer
