// User accounts: looking them up and letting this process act as one.
//
// tarvo_admin works on an installation as the user that owns it, so files it
// makes belong to that user and protected settings are sealed with that
// user's key (store/secret_box.h). Run as root, it switches to the owner for
// good before it touches anything inside the installation.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>

namespace tarvo::admin {

struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string home;
};

// The account named `name` (or a decimal user id); nullopt with *error when
// there is none.
std::optional<Account> LookUpAccount(const std::string& name, std::string* error);
// The account of a user id; nullopt with *error when there is none.
std::optional<Account> AccountOf(uid_t uid, std::string* error);

// Makes this process act as `account` for good: its groups, group and user
// ids, and HOME, USER and LOGNAME from the account; XDG_CONFIG_HOME is
// removed, so the account's own ~/.config is used. Only root may switch to
// another account; switching to the account the process already runs as
// changes nothing. false with *error when the switch failed (the process may
// then be half switched and should end).
bool ActAs(const Account& account, std::string* error);

}  // namespace tarvo::admin
