// Mail pieces: recipient fields, attachment lists, the SMTP address, and the
// rendered message read back by an independent MIME reader (Python's email).
#include "mail_message.h"

#include "attachment_fetch.h"
#include "delivery.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tarvo::mailer {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

TEST(AddressListTest, AcceptsTheFormsJobsUse) {
  const struct {
    const char* field;
    std::vector<std::string> items;
  } cases[] = {
      {"", {}},
      {"  ;, ", {}},
      {"a@example.com", {"a@example.com"}},
      {" a@example.com ; b@example.org,c@x.y ", {"a@example.com", "b@example.org", "c@x.y"}},
      {"Alice Martin <alice@example.com>", {"Alice Martin <alice@example.com>"}},
      {"\"Dupont B\" <b@example.com>", {"\"Dupont B\" <b@example.com>"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    std::string error;
    const auto items = ParseAddressList(c.field, &error);
    ASSERT_TRUE(items) << error;
    EXPECT_EQ(*items, c.items);
  }
  // Separators are not looked for inside quotes: a comma in a quoted name
  // splits the field, and the first half is refused rather than guessed at.
  std::string error;
  EXPECT_FALSE(ParseAddressList("\"Dupont, B\" <b@example.com>", &error));
  EXPECT_EQ(error, "'\"Dupont' is not a usable mail address");
  EXPECT_EQ(EnvelopeAddress("Alice Martin <alice@example.com>"), "alice@example.com");
  EXPECT_EQ(EnvelopeAddress("alice@example.com"), "alice@example.com");
}

TEST(AddressListTest, RefusesWhatIsNoAddressOrCouldAddAHeader) {
  const struct {
    const char* field;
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    std::string error;
    EXPECT_FALSE(ParseAddressList(c.field, &error));
    EXPECT_EQ(error, std::string("'") + c.bad_item + "' is not a usable mail address");
  }
}

TEST(AttachmentListTest, SplitsItemsAndValues) {
  const auto items = ParseAttachmentList("u1&f1&us1&pw1<u2&f2&us2&pw2<u3&f3<&x&y&z<u4&f4&u&p&w");
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].url, "u1");
  EXPECT_EQ(items[0].file_name, "f1");
  EXPECT_EQ(items[0].user, "us1");
  EXPECT_EQ(items[0].password, "pw1");
  EXPECT_EQ(items[1].password, "pw2");
  // Missing values are empty; an item without URL is dropped; the password
  // keeps any "&" after the third separator.
  EXPECT_EQ(items[2].url, "u3");
  EXPECT_EQ(items[2].user, "");
  EXPECT_EQ(items[2].password, "");
  EXPECT_EQ(items[3].url, "u4");
  EXPECT_EQ(items[3].password, "p&w");
  EXPECT_TRUE(ParseAttachmentList("").empty());
}

TEST(AttachmentListTest, UrlsAreShownWithoutTheirLogin) {
  EXPECT_EQ(UrlForDisplay("http://user:pw@files.example.com/a.pdf"),
            "http://files.example.com/a.pdf");
  EXPECT_EQ(UrlForDisplay("file:///srv/a.pdf"), "file:///srv/a.pdf");
  EXPECT_EQ(UrlForDisplay("weird://user:pw@host/x"), "weird://host/x");
}

TEST(SmtpUrlTest, ServerAndPortBecomeTheUrl) {
  const struct {
    const char* server;
    const char* port;
    const char* url;    // "" when refused
    const char* error;  // part of the error when refused
  } cases[] = {
      {"mail.example.com", "", "smtp://mail.example.com:25", ""},
      {"mail.example.com", "587", "smtp://mail.example.com:587", ""},
      {"mail.example.com", "465", "smtps://mail.example.com:465", ""},
      {"smtps://mail.example.com", "", "smtps://mail.example.com:465", ""},
      {"smtp://mail.example.com/", "2525", "smtp://mail.example.com:2525", ""},
      {"::1", "25", "smtp://[::1]:25", ""},
      {"", "25", "", "no SMTP server is set (MAIL_SMTP_SERVER)"},
      {"mail.example.com", "0", "", "the SMTP port '0' is not a port number"},
      {"mail.example.com", "70000", "", "the SMTP port '70000' is not a port number"},
      {"mail.example.com", "25x", "", "the SMTP port '25x' is not a port number"},
      {"user@mail.example.com", "25", "", "is not a host name"},
      {"mail.example.com/evil", "25", "", "is not a host name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server) + " " + c.port);
    SmtpSettings s;
    s.server = c.server;
    s.port = c.port;
    std::string error;
    EXPECT_EQ(SmtpDelivery(s).Url(&error), c.url);
    EXPECT_THAT(error, HasSubstr(c.error));
  }
}

class RenderedMailTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
  // The reader's view of the rendered message.
  std::vector<std::string> ReadBack(const MailMessage& mail, bool bcc) {
    RenderOptions o{"Tue, 22 Dec 2026 10:00:00 +0000", "<id@test>", "=_b_" + RandomHex(8), bcc};
    const std::string file = dir_.File("m.eml").string();
    std::ofstream(file, std::ios::binary) << RenderMessage(mail, o);
    FILE* p =
        ::popen(("'" TARVO_TEST_PYTHON "' '" READ_EML_SCRIPT "' '" + file + "'").c_str(), "r");
    std::vector<std::string> lines;
    std::array<char, 65536> buf{};
    while (p != nullptr && std::fgets(buf.data(), buf.size(), p) != nullptr) {
      std::string l = buf.data();
      if (!l.empty() && l.back() == '\n') l.pop_back();
      lines.push_back(l);
    }
    EXPECT_EQ(p != nullptr ? ::pclose(p) : -1, 0);
    return lines;
  }
  tarvo::testing::TempDir dir_{"mailer-mime"};
};

TEST_F(RenderedMailTest, TextOutsideAsciiLongLinesAndBinaryAttachmentsSurvive) {
  MailMessage m;
  m.from = "Rapports Société <reports@example.com>";
  m.to = {"Zoë Ünal <zoe@example.com>", "b@example.com"};
  m.cc = {"Dupont, Bernard <c@example.com>"};
  m.bcc = {"hidden@example.com"};
  m.subject = "Résumé: " + std::string(120, 'x') + " = ?=?UTF-8?Q?no?= 日本語";
  const std::string long_line(200, 'a');
  m.body = "Grüße,\r\n\r\n" + long_line + "\r\ntrailing blank \r\n.dot line\r\n=3D\r\nend";
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  m.attachments.push_back({"Bericht März.bin", "application/octet-stream", bytes});
  m.attachments.push_back({"empty.txt", "text/plain", ""});
  const std::vector<std::string> lines = ReadBack(m, true);
  std::string repr = "b'";
  for (int i = 0; i < 256; ++i) {
    char esc[8];
    const unsigned char c = static_cast<unsigned char>(i);
    if (c == '\\' || c == '\'') {
      std::snprintf(esc, sizeof esc, "\\%c", c);
    } else if (c == '\t') {
      std::snprintf(esc, sizeof esc, "\\t");
    } else if (c == '\n') {
      std::snprintf(esc, sizeof esc, "\\n");
    } else if (c == '\r') {
      std::snprintf(esc, sizeof esc, "\\r");
    } else if (c < 0x20 || c >= 0x7f) {
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
    } else {
      std::snprintf(esc, sizeof esc, "%c", c);
    }
    repr += esc;
  }
  repr += "'";
  EXPECT_THAT(lines,
              ElementsAreArray({
                  std::string("header From: Rapports Société <reports@example.com>"),
                  std::string("header To: Zoë Ünal <zoe@example.com>, b@example.com"),
                  std::string("header Cc: \"Dupont, Bernard\" <c@example.com>"),
                  std::string("header Bcc: hidden@example.com"),
                  "header Subject: " + m.subject,
                  "body: Grüße,\\n\\n" + long_line + "\\ntrailing blank \\n.dot line\\n=3D\\nend",
                  "attachment Bericht März.bin application/octet-stream 256 data " + repr,
                  std::string("attachment empty.txt text/plain 0 data b''"),
              }));
}

TEST_F(RenderedMailTest, JobTextCannotAddHeaderLines) {
  MailMessage m;
  m.from = "a@example.com";
  m.to = {"b@example.com"};
  m.subject = "Report\r\nBcc: evil@example.com";
  m.body = "body";
  m.attachments.push_back({"x\r\nContent-Type: text/html\".pdf", "application/pdf", "%PDF"});
  m.attachments.push_back({"../../etc/passwd", "text/plain", "p"});
  const std::vector<std::string> lines = ReadBack(m, false);
  EXPECT_THAT(lines, ElementsAre("header From: a@example.com", "header To: b@example.com",
                                 "header Subject: Report  Bcc: evil@example.com", "body: body",
                                 // the name loses its line break, its quote and its path
                                 "attachment html.pdf application/pdf 4 data b'%PDF'",
                                 "attachment passwd text/plain 1 data b'p'"));
}

}  // namespace
}  // namespace tarvo::mailer
