// Recipient fields read as RFC 5322 address lists.
#include "address_list.h"

#include <gtest/gtest.h>

namespace tarvo::mailer {
namespace {

// Each row pairs a raw recipient field with the mailboxes expected from it, in field order.
// Semicolons and commas both separate items, and empty items vanish: "  ;, " gives no mailbox and
// no error.
TEST(AddressListTest, ReadsTheFormsOfAddressBooksAndJobs) {
  const struct {
    const char* field;
    std::vector<Mailbox> boxes;
  } cases[] = {
      {"", {}},
      {"  ;, ", {}},
      {"a@example.com", {{"", "a@example.com", ""}}},
      {" a@example.com ; b@example.org,c@x.y ",
       {{"", "a@example.com", ""}, {"", "b@example.org", ""}, {"", "c@x.y", ""}}},
      {"Alice Martin <alice@example.com>", {{"Alice Martin", "alice@example.com", ""}}},
      // "Last, First" as company address books write it
      {"\"Dupont, Jean\" <jean.dupont@example.com>; \"O'Brien, Pat\" <pat@example.com>",
       {{"Dupont, Jean", "jean.dupont@example.com", ""}, {"O'Brien, Pat", "pat@example.com", ""}}},
      {"\"a \\\"quoted\\\", name\" <q@example.com>", {{"a \"quoted\", name", "q@example.com", ""}}},
      {"bob@example.com (Bob, the builder)", {{"Bob, the builder", "bob@example.com", ""}}},
      {"Sales: \"Lee, Chen\" <chen@example.com>, dana@example.com; eve@example.com",
       {{"Lee, Chen", "chen@example.com", "Sales"},
        {"", "dana@example.com", "Sales"},
        {"", "eve@example.com", ""}}},
      {"undisclosed-recipients:;", {}},
      {"=?UTF-8?B?w4lsw6lvbm9yZQ==?= <e@example.com>", {{"Éléonore", "e@example.com", ""}}},
      {"Nguyễn Văn An <an@example.vn>", {{"Nguyễn Văn An", "an@example.vn", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const auto boxes = ParseAddressList(c.field);
    // This has to be an ASSERT: a failed result holds no list, and the next line dereferences it.
    ASSERT_TRUE(boxes) << boxes.status().message();
    EXPECT_EQ(*boxes, c.boxes);
  }
}

TEST(AddressListTest, RefusesWhatIsNoAddressOrCouldChangeTheDialogue) {
  const struct {
    const char* field;
    // The item as the message quotes it. Each CR and each LF turns into one blank, so "\r\n"
    // becomes two blanks and the message stays on one line.
    const char* bad_item;
  } cases[] = {
      {"bernard at example.com", "bernard at example.com"},
      {"a@example.com; @example.com", "@example.com"},
      {"a@", "a@"},
      {"a@b@c", "a@b@c"},
      {"a@example.com\r\nBcc: evil@example.com", "a@example.com  Bcc: evil@example.com"},
      {"Name\r\nBcc: x <a@example.com>", "Name  Bcc: x <a@example.com>"},
      {"<a b@example.com>", "<a b@example.com>"},
      {"ä@example.com", "ä@example.com"},
      {"x <a@example.com> <b@example.com>", "x <a@example.com> <b@example.com>"},
      {"\"unclosed <a@example.com>", "\"unclosed <a@example.com>"},
      {"<a@example.com>\nRCPT TO:<b@example.com>", "<a@example.com> RCPT TO:<b@example.com>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    const auto boxes = ParseAddressList(c.field);
    ASSERT_FALSE(boxes);
    EXPECT_EQ(boxes.status().code(), base::StatusCode::kInvalidArgument);
    EXPECT_EQ(boxes.status().message(),
              std::string("'") + c.bad_item + "' is not a usable mail address");
  }
}

}  // namespace
}  // namespace tarvo::mailer
