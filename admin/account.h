// User accounts: looking them up and letting this process act as one.
//
// tarvo_admin works on an installation as the user that owns it, so files it
// makes belong to that user and protected settings are sealed with that
// user's key (store/secret_box.h). Run as root, it switches to the owner for
// good before it touches anything inside the installation.
#pragma once

#include "base/status.h"

#include <string>
#include <sys/types.h>

namespace tarvo::admin {

struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
};

// The account named `name` (or a decimal user id); fails (not found) when
// there is none, (I/O) when the lookup failed.
base::Result<Account> LookUpAccount(const std::string& name);
// The account of a user id; fails as LookUpAccount does.
base::Result<Account> AccountOf(uid_t uid);

// Makes this process act as `account` for good: its groups, group and user
// ids, and HOME, USER and LOGNAME from the account; XDG_CONFIG_HOME is
// removed, so the account's own ~/.config is used. Only root may switch to
// another account; switching to the account the process already runs as
// changes nothing. Fails with the reason when the switch failed (the process
// may then be half switched and should end).
base::Status ActAs(const Account& account);

}  // namespace tarvo::admin
