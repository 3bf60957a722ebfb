// autostart DIR: applies MAIL_AUTO_START_SERVICE of the installation to its
// systemd unit (mailer/autostart.h), as the mail service does at each pass.
// The setting is read as the installation's owner; systemctl runs with the
// rights tarvo_admin was started with (root, to change the system's units).
#include "arguments.h"
#include "autostart.h"
#include "command.h"
#include "installation.h"

#include <iostream>

namespace tarvo::admin {
namespace {

int RunAutostart(const std::vector<std::string>& args) {
  const auto parsed = ParseArguments(args, {}, {});
  if (!parsed) return Usage(kAutostartCommand, parsed.status().message());
  if (parsed->positional.size() != 1) return Usage(kAutostartCommand, "one DIR is needed");
  const auto dir = FindInstallation(parsed->positional[0]);
  if (!dir) return Fail(dir.status().message());
  const auto flag = ReadSettingAsOwner(*dir, "MAIL_AUTO_START_SERVICE");
  if (!flag) return Fail(flag.status().message());
  const auto applied = mailer::ApplyAutostart(*flag, *dir);
  if (!applied) return Fail(applied.status().message());
  std::cout << applied->message << '\n';
  return kExitOk;
}

}  // namespace

const Command kAutostartCommand{
    "autostart", "autostart DIR",
    "enables (MAIL_AUTO_START_SERVICE Y) or disables (N) the systemd unit of DIR",
    RunAutostart};

}  // namespace tarvo::admin
