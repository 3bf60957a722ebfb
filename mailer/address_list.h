// Recipient and sender fields of a job, read as RFC 5322 address lists by
// GMime: mailboxes ("addr@host", "Name <addr@host>", quoted names with commas,
// comments), groups ("Team: a@x, b@y;"), and ";" as a separator outside a
// group, as jobs have always written it. Every address must be a usable
// envelope address: ASCII, one "@" with text on both sides, no blanks or
// special characters, so that no job text can change the SMTP dialogue.
#pragma once

#include "base/status.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::mailer {

struct Mailbox {
  std::string name;     // display name, UTF-8 (encoded words decoded); may be empty
  std::string address;  // addr@host
  std::string group;    // name of the group it was listed in; empty when none
  friend bool operator==(const Mailbox&, const Mailbox&) = default;
};

// The mailboxes of a field, in order; members of a group carry its name (an
// empty group adds none). An invalid-argument failure "'<item>' is not a
// usable mail address" naming the first item that is not one (control
// characters in it shown as blanks).
base::Result<std::vector<Mailbox>> ParseAddressList(std::string_view field);

// The items of a field, split at "," and at ";" outside quotes, comments,
// angle brackets and groups; blanks around them removed, empty items dropped.
std::vector<std::string> SplitAddressItems(std::string_view field);

// True for an envelope address as described above.
bool IsEnvelopeAddress(std::string_view address);

}  // namespace tarvo::mailer
