/*
 * Finds accounts in the system's user database and switches the process to one. Both lookups go
 * through Find, which copies the entry into an Account before its buffer is gone. ActAs gives up
 * root with the user id last, then tests that root cannot be taken back.
 */
#include "account.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace tarvo::admin {
namespace {

Account FromEntry(const passwd& pw) {
  Account a;
  a.name = pw.pw_name != nullptr ? pw.pw_name : "";
  a.uid = pw.pw_uid;
  a.gid = pw.pw_gid;
  a.home = pw.pw_dir != nullptr ? pw.pw_dir : "";
  return a;
}

// The strings in pw point into buffer, so FromEntry must copy them before this returns. With found
// null, rc decides: 0 means no such user, another value is the error number itself.
template <typename Lookup>
base::Result<Account> Find(Lookup lookup, const std::string& what) {
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  const int rc = lookup(&pw, buffer.data(), buffer.size(), &found);
  if (found == nullptr) {
    if (rc == 0) return base::Status::NotFound("there is no user " + what);
    return base::Status::Io("the user " + what + " cannot be looked up: " + std::strerror(rc));
  }
  return FromEntry(pw);
}

}  // namespace

base::Result<Account> LookUpAccount(const std::string& name) {
  auto by_name =
      Find([&](passwd* pw, char* buf, std::size_t size,
               passwd** found) { return ::getpwnam_r(name.c_str(), pw, buf, size, found); },
           "'" + name + "'");
  // A name wins over an id: "1000" is tried as a number only after the lookup by name gave
  // nothing, and "12ab" keeps that lookup's failure.
  if (by_name) return by_name;
  uid_t uid = 0;
  const auto r = std::from_chars(name.data(), name.data() + name.size(), uid);
  if (r.ec != std::errc{} || r.ptr != name.data() + name.size()) return by_name;
  return AccountOf(uid);
}

base::Result<Account> AccountOf(uid_t uid) {
  return Find([&](passwd* pw, char* buf, std::size_t size,
                  passwd** found) { return ::getpwuid_r(uid, pw, buf, size, found); },
              "with id " + std::to_string(uid));
}

base::Status ActAs(const Account& account) {
  if (::geteuid() == account.uid && ::getuid() == account.uid) return {};
  if (::geteuid() != 0) {
    return base::Status::InvalidArgument("only root can act as the user " + account.name);
  }
  // setuid comes last because it takes away the right to set the groups.
  if (::initgroups(account.name.c_str(), account.gid) != 0 || ::setgid(account.gid) != 0 ||
      ::setuid(account.uid) != 0) {
    return base::Status::Io("cannot act as the user " + account.name + ": " + std::strerror(errno));
  }
  // Taking root back must fail now; if it succeeds, the switch was not for good.
  if (account.uid != 0 && ::setuid(0) == 0) {
    return base::Status::Io("the switch to the user " + account.name +
                            " did not drop root's rights");
  }
  ::setenv("HOME", account.home.c_str(), 1);
  ::setenv("USER", account.name.c_str(), 1);
  ::setenv("LOGNAME", account.name.c_str(), 1);
  // Root's own configuration folder would hold root's key, not the owner's.
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_RUNTIME_DIR");
  return {};
}

}  // namespace tarvo::admin
