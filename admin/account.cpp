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

std::optional<Account> FromEntry(const passwd& pw) {
  Account a;
  a.name = pw.pw_name != nullptr ? pw.pw_name : "";
  a.uid = pw.pw_uid;
  a.gid = pw.pw_gid;
  a.home = pw.pw_dir != nullptr ? pw.pw_dir : "";
  return a;
}

template <typename Lookup>
std::optional<Account> Find(Lookup lookup, const std::string& what, std::string* error) {
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  const int rc = lookup(&pw, buffer.data(), buffer.size(), &found);
  if (found == nullptr) {
    *error = rc == 0 ? "there is no user " + what
                     : "the user " + what + " cannot be looked up: " + std::strerror(rc);
    return std::nullopt;
  }
  return FromEntry(pw);
}

}  // namespace

std::optional<Account> LookUpAccount(const std::string& name, std::string* error) {
  auto by_name = Find(
      [&](passwd* pw, char* buf, std::size_t size, passwd** found) {
        return ::getpwnam_r(name.c_str(), pw, buf, size, found);
      },
      "'" + name + "'", error);
  if (by_name) return by_name;
  uid_t uid = 0;
  const auto r = std::from_chars(name.data(), name.data() + name.size(), uid);
  if (r.ec != std::errc{} || r.ptr != name.data() + name.size()) return std::nullopt;
  return AccountOf(uid, error);
}

std::optional<Account> AccountOf(uid_t uid, std::string* error) {
  return Find(
      [&](passwd* pw, char* buf, std::size_t size, passwd** found) {
        return ::getpwuid_r(uid, pw, buf, size, found);
      },
      "with id " + std::to_string(uid), error);
}

bool ActAs(const Account& account, std::string* error) {
  if (::geteuid() == account.uid && ::getuid() == account.uid) return true;
  if (::geteuid() != 0) {
    *error = "only root can act as the user " + account.name;
    return false;
  }
  if (::initgroups(account.name.c_str(), account.gid) != 0 || ::setgid(account.gid) != 0 ||
      ::setuid(account.uid) != 0) {
    *error = "cannot act as the user " + account.name + ": " + std::strerror(errno);
    return false;
  }
  if (account.uid != 0 && ::setuid(0) == 0) {
    *error = "the switch to the user " + account.name + " did not drop root's rights";
    return false;
  }
  ::setenv("HOME", account.home.c_str(), 1);
  ::setenv("USER", account.name.c_str(), 1);
  ::setenv("LOGNAME", account.name.c_str(), 1);
  // Root's own configuration folder would hold root's key, not the owner's.
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_RUNTIME_DIR");
  return true;
}

}  // namespace tarvo::admin
