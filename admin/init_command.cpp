// init DIR [--user USER] [--prefix PREFIX]: makes an instance folder.
#include "account.h"
#include "arguments.h"
#include "command.h"
#include "instance_folder.h"

#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::admin {
namespace {

// Settles the folder, then the account, then the prefix, and calls MakeInstanceFolder only when
// all three are accepted, so a bad argument is refused before work on the folder begins. A wrong
// command line returns kExitUsage, every later failure kExitFailed.
int RunInit(const std::vector<std::string>& args) {
  const auto parsed = ParseArguments(args, {"--user", "--prefix"}, {});
  if (!parsed) return Usage(kInitCommand, parsed.status().message());
  if (parsed->positional.size() != 1) return Usage(kInitCommand, "one DIR is needed");
  std::error_code ec;
  std::filesystem::path dir =
      std::filesystem::absolute(parsed->positional[0], ec).lexically_normal();
  // Normalizing keeps a trailing slash: "/srv/a/" has an empty filename and becomes "/srv/a" here,
  // while "/" has no relative part and stays. With the slash left on, the lstat below would follow
  // a symbolic link instead of examining it.
  if (dir.has_relative_path() && dir.filename().empty()) dir = dir.parent_path();
  // Without --user: the owner of a folder that is there, else this user.
  struct stat st {};
  const uid_t default_uid = ::lstat(dir.c_str(), &st) == 0 ? st.st_uid : ::geteuid();
  const auto user = parsed->values.count("--user") != 0 ? LookUpAccount(parsed->Value("--user"))
                                                        : AccountOf(default_uid);
  if (!user) return Fail(user.status().message());
  // A user who is not root may still pass --user, as long as it resolves to their own uid.
  if (user->uid != ::geteuid() && ::geteuid() != 0) {
    return Fail("only root can make an installation for another user (" + user->name + ")");
  }
  const std::filesystem::path prefix = std::filesystem::absolute(
      parsed->Value("--prefix", OwnInstallPrefix().string()), ec).lexically_normal();
  if (const base::Status found = CheckInstallPrefix(prefix); !found) return Fail(found.message());
  if (const base::Status made = MakeInstanceFolder(dir, *user, prefix, std::cout); !made) {
    return Fail(made.message());
  }
  std::cout << dir.string() << " is ready for " << user->name << '\n';
  return kExitOk;
}

}  // namespace

const Command kInitCommand{
    "init", "init DIR [--user USER] [--prefix PREFIX]",
    "makes an instance folder for USER (default: the owner of an existing DIR, else\n"
    "      this user), linked to the install prefix (default: the one of this program)",
    RunInit};

}  // namespace tarvo::admin
