// Mails built by the mail service, read back by two independent readers:
// Python's email package with the strict policy (every header, the body and
// every attachment byte-exact, and the line lengths) and ripmime (the
// attachments it saves, with their names).
#include "attachment_fetch.h"
#include "delivery.h"
#include "mail_message.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

namespace tarvo::mailer {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The hex buffer takes two characters for each digest byte and one for the NUL that sodium_bin2hex
// writes. The result is compared as text with the "sha256" values the Python reader prints.
std::string Sha256(const std::string& data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// Runs the command through the shell and reads its standard output to the end before pclose, so
// that a long output cannot leave the child waiting on a full pipe. Standard error is included
// only when the command redirects it. *status is the wait status of pclose, 0 when the command
// exited with 0, or -1 when popen gave no pipe.
std::string Output(const std::string& command, int* status) {
  FILE* p = ::popen(command.c_str(), "r");
  std::string out;
  std::array<char, 65536> buf{};
  std::size_t n = 0;
  while (p != nullptr && (n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  *status = p != nullptr ? ::pclose(p) : -1;
  return out;
}

// Drops the CR of each CR LF pair. The search starts over after each erase, so "\r\r\n" loses both
// CRs; a CR with no LF behind it stays.
std::string Lf(std::string s) {
  for (auto p = s.find("\r\n"); p != std::string::npos; p = s.find("\r\n")) s.erase(p, 1);
  return s;
}

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The field must hold exactly one mailbox. A failure is noted without ending the test, and an
// empty Mailbox goes back, so front() is not called on an empty list.
Mailbox Box(const std::string& field) {
  const auto boxes = ParseAddressList(field);
  EXPECT_TRUE(boxes && boxes->size() == 1) << field << ": " << boxes.status().message();
  return boxes && !boxes->empty() ? boxes->front() : Mailbox{};
}

std::vector<Mailbox> Boxes(const std::string& field) {
  const auto boxes = ParseAddressList(field);
  EXPECT_TRUE(boxes) << field << ": " << boxes.status().message();
  return boxes ? *boxes : std::vector<Mailbox>{};
}

// The fields up to charset and the attachments fill a MailMessage; the last two are what the
// reader must find. attachment_charsets needs one entry for each attachment, in the same order,
// because the test reads both with one index.
struct MailCase {
  const char* name;
  std::string from, to, cc, bcc, subject, body, charset;
  std::vector<Attachment> attachments;
  std::string body_charset;                  // as the reader sees it
  std::vector<std::string> attachment_charsets;  // "" when none
};

std::vector<MailCase> Cases() {
  // 33 times 6 characters and 2 more make the 200. At three bytes each, plus ".xlsx", the name has
  // 605 bytes in UTF-8, well past the 255 bytes above which the ripmime check accepts a cut name.
  const std::string chinese_name = Repeat("月度销售报告", 33) + "报告.xlsx";  // 200 characters
  // Digits and spaces between three-byte characters, far longer than one header line: the subject
  // has to be split over several encoded words without cutting a character in two.
  const std::string long_subject = Repeat("2026年12月 区域销售与库存报告，", 15) + Repeat("x", 30);
  // These bytes are not valid UTF-8. The ISO-8859-1 mail carries them next to a UTF-8 csv, and the
  // two are expected back with different charsets: the label follows the attachment's own bytes,
  // not just the charset of the mail.
  std::string latin1_text = "caf\xe9 cr\xe8me\n";  // ISO-8859-1 bytes
  // Holds each byte value once, with NUL, CR and LF among them. It is built in a loop because a
  // std::string made from a literal would stop at the NUL.
  std::string binary;
  for (int i = 0; i < 256; ++i) binary += static_cast<char>(i);
  // Besides the languages, the rows cover commas inside quoted names, a semicolon between
  // addresses, a group, a comment, a body line that begins with a dot, and bodies with LF as well
  // as CR LF line ends.
  return {
      {"French",
       "\"Rapports, Société\" <reports@example.com>",
       "\"Dupont, Jean\" <jean.dupont@example.com>; Zoë Ünal <zoe@example.fr>",
       "",
       "audit@example.com",
       "Résumé des ventes – décembre",
       "Bonjour Jean,\r\n\r\nVoici le résumé : 12 € — à bientôt.\r\n.ligne point\r\n",
       "UTF-8",
       {{"Résumé été.xlsx", ContentTypeFor("x.xlsx"), binary, ""}},
       "utf-8",
       {""}},
      {"Vietnamese",
       "reports@example.vn",
       "Nguyễn Văn An <an@example.vn>",
       "Trần Thị Bích <bich@example.vn>",
       "",
       "Báo cáo doanh thu tháng mười hai của chi nhánh Hà Nội và Thành phố Hồ Chí Minh",
       "Xin chào anh An,\n\nĐây là báo cáo doanh thu.\n",
       "UTF-8",
       {{"báo cáo.txt", "text/plain", "Tổng cộng: 1.000.000 ₫\n", ""}},
       "utf-8",
       {"utf-8"}},
      {"Chinese, a 300-character subject and a 200-character file name",
       "报告服务 <reports@example.cn>",
       "王小明 <wang@example.cn>",
       "",
       "",
       long_subject,
       Repeat("您好，附件是本月的销售报告。", 20) + "\n",
       "UTF-8",
       {{chinese_name, ContentTypeFor(chinese_name), "PK\x03\x04 workbook", ""}},
       "utf-8",
       {""}},
      {"quoted names with commas, comments and groups",
       "\"Reports, Central\" <reports@example.com>",
       "\"Martin, Alice\" <alice@example.com>, bob@example.com (Bob, the builder); "
       "Sales: \"Lee, Chen\" <chen@example.com>, dana@example.com;",
       "\"O'Brien, Pat\" <pat@example.com>",
       "",
       "Weekly report",
       "Hello,\n",
       "UTF-8",
       {},
       "utf-8",
       {}},
      {"ISO-8859-1",
       "Société Générale <reports@example.fr>",
       "Hélène Müller <helene@example.fr>",
       "",
       "",
       "Relevé du mois – décembre",
       "Chère Hélène,\n\nci-joint le relevé.\n",
       "ISO-8859-1",
       {{"notes été.txt", "text/plain", latin1_text, ""},
        {"utf8.csv", "text/csv", "prix;€\n", ""}},
       "iso-8859-1",
       {"iso-8859-1", "utf-8"}},
      {"Shift_JIS",
       "報告 <reports@example.jp>",
       "山田太郎 <yamada@example.jp>",
       "",
       "",
       "月次売上報告書（東京本社）" + Repeat("売上集計", 10),
       "山田様\n\n今月の売上報告書をお送りします。\n",
       "Shift_JIS",
       {{"売上報告.pdf", "application/pdf", "%PDF-1.4", ""}},
       "shift_jis",
       {""}},
  };
}

class MailReadBackTest : public ::testing::Test {
 protected:
  // sodium_init gives 0 the first time, 1 when the library is ready already and -1 on failure, so
  // a repeated call by the next test of this fixture passes too.
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }
  tarvo::testing::TempDir dir_{"mailer-mime"};
};

TEST_F(MailReadBackTest, EveryMailReadsBackExactlyInTwoReaders) {
  // Numbers the mail files and the ripmime folders, so that no case counts the attachments another
  // case has saved.
  int n = 0;
  for (const MailCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    MailMessage m;
    m.from = Box(c.from);
    m.to = Boxes(c.to);
    m.cc = Boxes(c.cc);
    m.bcc = Boxes(c.bcc);
    m.subject = c.subject;
    m.body = c.body;
    m.charset = c.charset;
    m.attachments = c.attachments;
    // One set of options serves both renders, which are compared byte for byte; only include_bcc
    // may differ between them.
    const RenderOptions options = NewRenderOptions(m, true);
    const std::string text = RenderMessage(m, options);
    RenderOptions without = options;
    without.include_bcc = false;
    // The SMTP message is the outbox file without its Bcc header.
    std::string stripped = text;
    // Cuts from the CR LF before "Bcc" up to the next CR LF, which then ends the header in front.
    // In "A\r\nBcc: x\r\nB" bcc is 1, the next line end is at 9, and erasing 8 characters leaves
    // "A\r\nB". This takes a Bcc header that fits on one line; a folded one would leave its
    // continuation behind.
    const auto bcc = stripped.find("\r\nBcc: ");
    if (bcc != std::string::npos) {
      stripped.erase(bcc, stripped.find("\r\n", bcc + 2) - bcc);
    }
    EXPECT_EQ(RenderMessage(m, without), stripped);
    EXPECT_EQ(bcc != std::string::npos, !m.bcc.empty());

    const fs::path file = dir_.File("mail" + std::to_string(++n) + ".eml");
    // The temporary stream is closed at the end of this statement, so the whole mail is on disk
    // before the reader opens it. Binary mode keeps the line ends as rendered.
    std::ofstream(file, std::ios::binary) << text;
    int status = 0;
    const std::string json =
        Output("'" TARVO_TEST_PYTHON "' '" CHECK_MIME_SCRIPT "' '" + file.string() + "'", &status);
    ASSERT_EQ(status, 0) << json;
    const auto read = nlohmann::json::parse(json);
    // A list without mailboxes must leave its header out altogether, not write an empty one.
    // Otherwise names and addresses are compared as pairs, in order.
    auto mailboxes = [&](const char* header, const std::vector<Mailbox>& boxes) {
      if (boxes.empty()) {
        EXPECT_FALSE(read.contains(header)) << header;
        return;
      }
      std::vector<std::vector<std::string>> expected;
      for (const Mailbox& b : boxes) expected.push_back({b.name, b.address});
      EXPECT_EQ(read[header]["mailboxes"].get<std::vector<std::vector<std::string>>>(), expected)
          << header;
    };
    mailboxes("From", {m.from});
    mailboxes("To", m.to);
    mailboxes("Cc", m.cc);
    mailboxes("Bcc", m.bcc);
    EXPECT_EQ(read["Subject"], c.subject);
    // Text is sent with CR LF line ends, whatever the job used.
    EXPECT_EQ(Lf(read["body"]), Lf(c.body));
    EXPECT_EQ(read["body_charset"], c.body_charset);
    const std::string domain = m.from.address.substr(m.from.address.find('@'));
    EXPECT_THAT(read["Message-ID"].get<std::string>(), HasSubstr(domain + ">"));
    // Ends the test on a mismatch, because the loop below uses the index of the sent attachments
    // on the list that was read.
    ASSERT_EQ(read["attachments"].size(), c.attachments.size());
    for (std::size_t i = 0; i < c.attachments.size(); ++i) {
      const auto& a = read["attachments"][i];
      EXPECT_EQ(a["name"], c.attachments[i].file_name);
      EXPECT_EQ(a["type"], c.attachments[i].content_type);
      EXPECT_EQ(a["sha256"], Sha256(c.attachments[i].data));
      EXPECT_EQ(a["charset"].is_null() ? "" : a["charset"].get<std::string>(),
                c.attachment_charsets[i]);
    }
    // Each LF needs its CR. 998 and 78 are the hard and the recommended line lengths of internet
    // mail, and 75 is the longest an encoded word may be.
    EXPECT_EQ(read["bare_lf"], 0);
    EXPECT_LE(read["max_line"].get<int>(), 998);
    EXPECT_LE(read["max_header_line"].get<int>(), 78);
    EXPECT_LE(read["max_encoded_word"].get<int>(), 75);

    // ripmime: the same bytes under the same names (a name longer than the
    // file system allows is cut).
    const fs::path out = dir_.File("ripmime" + std::to_string(n));
    fs::create_directories(out);
    Output("ripmime --no-nameless -i '" + file.string() + "' -d '" + out.string() + "' 2>&1",
           &status);
    ASSERT_EQ(status, 0);
    std::map<std::string, std::string> saved;
    for (const auto& e : fs::directory_iterator(out)) {
      std::ifstream in(e.path(), std::ios::binary);
      saved[e.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
    }
    // Comparing the counts first catches an extra file, which the search by name below would not
    // notice. A mail without attachments must save nothing.
    ASSERT_EQ(saved.size(), c.attachments.size());
    for (const Attachment& a : c.attachments) {
      // A short name must match exactly. For one above 255 bytes it is enough that the first 200
      // bytes of the saved name begin the full name, which leaves room for a tail that ripmime cut
      // or changed; rfind with position 0 tests only the start.
      const auto it = std::find_if(saved.begin(), saved.end(), [&](const auto& s) {
        return s.first == a.file_name ||
               (a.file_name.size() > 255 && a.file_name.rfind(s.first.substr(0, 200), 0) == 0);
      });
      ASSERT_NE(it, saved.end()) << a.file_name;
      EXPECT_EQ(it->second, a.data) << a.file_name;
    }
  }
}

// Line breaks and invalid bytes in the fields must stay inside the field they came in, and an
// attachment with a link must go as a line of the body instead of a part.
TEST_F(MailReadBackTest, BrokenTextAndLinkedAttachmentsGiveAWellFormedMail) {
  MailMessage m;
  m.from = Box("a@example.com");
  m.to = Boxes("b@example.com");
  // CR and LF turn into one space each, hence the two spaces in the expected subject, and \xff and
  // \xfe into one U+FFFD each.
  m.subject = "Report\r\nBcc: evil@example.com \xff\xfe end";
  // \xc3 begins a two-byte character, but a space follows. Only the \xc3 is replaced; the space
  // stays.
  m.body = "body \xc3 broken";
  // What follows the last slash is html".pdf, and without the quote that is the expected
  // "html.pdf".
  m.attachments.push_back({"x\r\nContent-Type: text/html\".pdf", "application/pdf", "%PDF", ""});
  m.attachments.push_back({"../../etc/passwd", "text/plain", "p", ""});
  // Its 100 bytes are not sent: the reader finds two attachments for the three given here, and the
  // body ends with the name and the link after a blank line.
  m.attachments.push_back({"big report.xlsx", ContentTypeFor("a.xlsx"), std::string(100, 'x'),
                           "https://files.example.com/reports/big%20report.xlsx"});
  const fs::path file = dir_.File("broken.eml");
  std::ofstream(file, std::ios::binary) << RenderMessage(m, NewRenderOptions(m, false));
  int status = 0;
  const std::string json =
      Output("'" TARVO_TEST_PYTHON "' '" CHECK_MIME_SCRIPT "' '" + file.string() + "'", &status);
  ASSERT_EQ(status, 0) << json;
  const auto read = nlohmann::json::parse(json);
  EXPECT_EQ(read["Subject"], "Report  Bcc: evil@example.com \uFFFD\uFFFD end");
  EXPECT_EQ(Lf(read["body"]),
            "body \uFFFD broken\n\nbig report.xlsx: "
            "https://files.example.com/reports/big%20report.xlsx\n");
  ASSERT_EQ(read["attachments"].size(), 2u);
  // the names lose their line breaks, quotes and paths
  EXPECT_EQ(read["attachments"][0]["name"], "html.pdf");
  EXPECT_EQ(read["attachments"][1]["name"], "passwd");
}

TEST(MailPiecesTest, NamesFromUrlsAndCharsets) {
  EXPECT_EQ(PercentDecode("R%C3%A9sum%C3%A9%20final.pdf"), "Résumé final.pdf");
  // "%25" is decoded once, to "%". "%zz" has no hex digits and "%4" has one too few, so both stay
  // as written.
  EXPECT_EQ(PercentDecode("100%25 %zz %4"), "100% %zz %4");
  // A backslash separates folders just as a slash does, and quotes are dropped. A name of which
  // nothing usable is left becomes "attachment".
  EXPECT_EQ(SafeFileName("C:\\reports\\q\"1\".pdf"), "q1.pdf");
  EXPECT_EQ(SafeFileName(" .. "), "attachment");
  EXPECT_EQ(CheckCharset("ISO-8859-1", {"Résumé"}), CharsetFit::kFits);
  // One text that does not fit decides for the whole list, though the first one fits.
  EXPECT_EQ(CheckCharset("ISO-8859-1", {"Résumé", "报告"}), CharsetFit::kDoesNotFit);
  EXPECT_EQ(CheckCharset("GB18030", {"报告"}), CharsetFit::kFits);
  EXPECT_EQ(CheckCharset("Windows-1252", {"€"}), CharsetFit::kFits);
  EXPECT_EQ(CheckCharset("NO-SUCH-CHARSET", {"x"}), CharsetFit::kUnknown);
  EXPECT_EQ(CheckCharset("utf8", {"报告"}), CharsetFit::kFits);
}

TEST(AttachmentListTest, SplitsItemsAndValues) {
  // "<" separates items and "&" the URL, file name, user and password. Five items go in and four
  // come out, since the third "<" is followed by u3 and then by an item that begins with "&".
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

// The login goes whatever the scheme is, even one nobody knows, and a URL without a login comes
// back unchanged.
TEST(AttachmentListTest, UrlsAreShownWithoutTheirLogin) {
  EXPECT_EQ(UrlForDisplay("http://user:pw@files.example.com/a.pdf"),
            "http://files.example.com/a.pdf");
  EXPECT_EQ(UrlForDisplay("file:///srv/a.pdf"), "file:///srv/a.pdf");
  EXPECT_EQ(UrlForDisplay("weird://user:pw@host/x"), "weird://host/x");
}

TEST(SmtpUrlTest, ServerAndPortBecomeTheUrl) {
  // Port 465 turns a plain server name into smtps, and smtps without a port gets 465; otherwise 25
  // is the default. A bare IPv6 address gets brackets, since its colons would run into the port,
  // and a slash at the end is dropped.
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
    const auto url = SmtpDelivery(s).Url();
    EXPECT_EQ(url ? *url : "", c.url);
    if (!url) {
      EXPECT_EQ(url.status().code(), base::StatusCode::kInvalidArgument);
    }
    EXPECT_THAT(url.status().message(), HasSubstr(c.error));
  }
}

}  // namespace
}  // namespace tarvo::mailer
