// Address lists through GMime's RFC 5322 parser.
#include "address_list.h"

#include "gmime_init.h"

#include <gmime/gmime.h>

#include <memory>

namespace tarvo::mailer {
namespace {

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool HasControl(std::string_view s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

std::string Unusable(std::string_view item) {
  std::string text = "'" + std::string(item) + "' is not a usable mail address";
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return text;
}

// Calls top(i) for every character of `s` outside quoted strings and
// comments (with their backslash escapes); false when a quote or a comment
// is left open.
template <class Top>
bool ScanTopLevel(std::string_view s, Top top) {
  bool quoted = false;
  int comment = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if ((quoted || comment > 0) && c == '\\') {
      ++i;  // the escaped character
    } else if (quoted) {
      quoted = c != '"';
    } else if (comment > 0) {
      comment += c == '(' ? 1 : (c == ')' ? -1 : 0);
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      comment = 1;
    } else {
      top(i);
    }
  }
  return !quoted && comment == 0;
}

// Whether quotes, comments and angle brackets of `item` are closed; *ats
// counts the "@" outside quotes and comments (one per mailbox).
bool Balanced(std::string_view item, std::size_t* ats) {
  bool angle = false, ok = true;
  *ats = 0;
  const bool closed = ScanTopLevel(item, [&](std::size_t i) {
    const char c = item[i];
    if (c == '<' || c == '>') {
      ok = ok && angle != (c == '<');
      angle = c == '<';
    } else if (c == '@') {
      ++*ats;
    }
  });
  return closed && ok && !angle;
}

struct ListDeleter {
  void operator()(InternetAddressList* l) const { g_object_unref(l); }
};

// Adds the mailbox `a` (or the members of group `a`) to *out; false when one
// is not usable. `item` is the text it came from: the address must appear in
// it as written, so that nothing the parser repaired is sent.
bool AddAddress(InternetAddress* a, std::string_view item, const std::string& group,
                std::vector<Mailbox>* out) {
  if (INTERNET_ADDRESS_IS_GROUP(a)) {
    if (!group.empty()) return false;  // groups do not nest
    InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a));
    const char* name = internet_address_get_name(a);
    const std::string group_name = name != nullptr && *name != '\0' ? name : "group";
    for (int i = 0; i < internet_address_list_length(members); ++i) {
      if (!AddAddress(internet_address_list_get_address(members, i), item, group_name, out)) {
        return false;
      }
    }
    return true;
  }
  const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
  if (addr == nullptr || !IsEnvelopeAddress(addr) || item.find(addr) == std::string_view::npos) {
    return false;
  }
  const char* name = internet_address_get_name(a);
  out->push_back({name != nullptr ? name : "", addr, group});
  return true;
}

}  // namespace

bool IsEnvelopeAddress(std::string_view a) {
  const auto at = a.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == a.size() || a.size() > 254) return false;
  if (a.find('@', at + 1) != std::string_view::npos) return false;
  for (unsigned char c : a) {
    if (c <= 0x20 || c >= 0x7f) return false;
    if (std::string_view("<>()[],;:\"\\").find(static_cast<char>(c)) != std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::vector<std::string> SplitAddressItems(std::string_view field) {
  std::vector<std::string> items;
  std::size_t start = 0;
  bool angle = false, group = false;
  auto cut = [&](std::size_t end) {
    const std::string_view item = Trim(field.substr(start, end - start));
    if (!item.empty()) items.emplace_back(item);
    start = end + 1;
  };
  ScanTopLevel(field, [&](std::size_t i) {
    const char c = field[i];
    if (angle) {
      angle = c != '>';
    } else if (c == '<') {
      angle = true;
    } else if (c == ':') {
      group = true;
    } else if (c == ';' && group) {
      group = false;
      cut(i + 1);  // the group with its ";"
      start = i + 1;
    } else if (c == ';' || (c == ',' && !group)) {
      cut(i);
    }
  });
  cut(field.size());
  return items;
}

base::Result<std::vector<Mailbox>> ParseAddressList(std::string_view field) {
  EnsureGMime();
  std::vector<Mailbox> out;
  for (const std::string& item : SplitAddressItems(field)) {
    std::size_t ats = 0;
    const std::size_t before = out.size();
    bool ok = !HasControl(item) && Balanced(item, &ats);
    if (ok) {
      std::unique_ptr<InternetAddressList, ListDeleter> list(
          internet_address_list_parse(nullptr, item.c_str()));
      ok = list != nullptr && internet_address_list_length(list.get()) == 1 &&
           AddAddress(internet_address_list_get_address(list.get(), 0), item, "", &out) &&
           out.size() - before == ats;
    }
    if (!ok) return base::Status::InvalidArgument(Unusable(item));
  }
  return out;
}

}  // namespace tarvo::mailer
