// tarvo_admin endpoints and check, and the mail service run as the
// installation's user, against the real report service, a real SMTP server
// (Python's aiosmtpd from Debian) and the real component.
#include "admin_fixture.h"
#include "tests/support/loopback.h"
#include "tests/support/loopback_server.h"
#include "tests/support/report_service.h"

#include <gmock/gmock.h>

#include <regex>
#include <strings.h>

namespace tarvo::admin::test {
namespace {

using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::Not;

// The service process is started with this password and Configured() stores the same one, so the
// two agree until a test stores another.
constexpr char kPassword[] = "admin-test-service-secret";

// Debian's aiosmtpd on 127.0.0.1: without `tls` a server that keeps nothing
// and offers neither STARTTLS nor a login; with it, the mail tests' server
// (smtp_server.py) offering STARTTLS with that certificate.
class SmtpServer {
 public:
  // Command() passes these to the script in the order certificate, key, mail folder. It creates
  // the folder itself, but the certificate and key must exist before the server starts.
  struct Tls {
    fs::path cert, key, folder;
  };
  // The port is picked once and handed to the private constructor, so that the server's command
  // line and process_ get the same number.
  explicit SmtpServer(const std::optional<Tls>& tls = std::nullopt)
      : SmtpServer(tarvo::testing::UnusedLoopbackPort(), tls) {}
  int port() const { return process_.port(); }

 private:
  SmtpServer(int port, const std::optional<Tls>& tls) : process_(Command(port, tls), port) {}
  // This is static because it runs in the initializer of process_, before the object is complete.
  static std::vector<std::string> Command(int port, const std::optional<Tls>& tls) {
    if (tls) {
      fs::create_directories(tls->folder);
      return {TARVO_TEST_PYTHON, SMTP_SERVER_SCRIPT, std::to_string(port), tls->cert.string(),
              tls->key.string(), tls->folder.string()};
    }
    // The -n option keeps aiosmtpd from switching to the user nobody, which needs root. Sink is
    // the handler that throws each message away.
    return {TARVO_TEST_PYTHON, "-m", "aiosmtpd", "-n", "-c", "aiosmtpd.handlers.Sink", "-l",
            "127.0.0.1:" + std::to_string(port)};
  }

  tarvo::testing::LoopbackServerProcess process_;
};

// The fixture adds a report service to AdminTest. SetUp starts a new one for each test, so changed
// settings and mailed jobs do not carry over. Configured() then ties a new installation to it: the
// same password on both sides and the service's URL as endpoint 1.
class ServiceTest : public AdminTest {
 protected:
  void SetUp() override {
    AdminTest::SetUp();
    tarvo::testing::ReportServiceOptions options;
    options.demo = true;
    options.password = kPassword;
    service_ = std::make_unique<tarvo::testing::ReportServiceProcess>(std::move(options));
    // The demonstration attachments name hosts on the internet.
    service_->Execute("DELETE FROM Excel_Param_Attach_Buffer");
  }

  // The value goes in on standard input instead of the command line, and an empty string is a
  // valid value that clears a setting. The check is EXPECT because ASSERT returns without a value,
  // which does not compile in a function that returns a result.
  RunResult Set(const fs::path& dir, const std::string& code, const std::string& value) {
    RunOptions input;
    input.input = value;
    const RunResult r = Admin({"set", dir.string(), code}, input);
    EXPECT_EQ(r.status, 0) << code << ": " << r.err;
    return r;
  }

  // An installation that works: the service's endpoint, its password, a sender.
  fs::path Configured() {
    const fs::path dir = Init();
    Set(dir, "SERVICE_PASSWORD", kPassword);
    Set(dir, "MAIL_FROM", "reports@example.com");
    Set(dir, "CHAR_SET", "ENGLISH");
    // The last argument is the endpoint's character set, left empty here. The service must be
    // running already, since adding an endpoint also publishes settings to it.
    const RunResult add = Admin({"endpoints", dir.string(), "add", "1", service_->url(), ""});
    EXPECT_EQ(add.status, 0) << add.err;
    return dir;
  }

  // A pointer, because the process can start only in SetUp, once its options are filled in.
  std::unique_ptr<tarvo::testing::ReportServiceProcess> service_;
};

// Endpoint 2 is added before endpoint 1, so a list in order of entry would show up as wrong. The
// test then follows the WSDL setting as the first endpoint changes.
TEST_F(ServiceTest, EndpointChangesKeepTheListInOrderAndPublishTheSocketSettings) {
  const fs::path dir = Init();
  Set(dir, "SERVICE_PASSWORD", kPassword);
  Set(dir, "MAIL_SOCKET_SERVER", "192.0.2.10");
  Set(dir, "MAIL_SOCKET_PORT", "4400");
  // The query makes a second address that differs as text but reaches the same service, so
  // publishing to endpoint 2 can be seen in the one database.
  const std::string other = service_->url() + "?second";
  const RunResult add2 = Admin({"endpoints", dir.string(), "add", "2", other, "GERMAN"});
  ASSERT_EQ(add2.status, 0) << add2.err;
  // The socket settings were stored only in the installation. Finding them in the service's table
  // shows that adding the endpoint sent them there.
  EXPECT_EQ(service_->QueryValue("SELECT SET_VALUE FROM Excel_Service_Setting WHERE SET_CODE = "
                                 "'MAIL_SOCKET_SERVER'"),
            "192.0.2.10");
  EXPECT_EQ(service_->QueryValue("SELECT SET_VALUE FROM Excel_Service_Setting WHERE SET_CODE = "
                                 "'MAIL_SOCKET_PORT'"),
            "4400");
  // The spaces around the URL must be trimmed: the listing below expects it without them.
  ASSERT_EQ(Admin({"endpoints", dir.string(), "add", "1", " " + service_->url() + " ", ""}).status,
            0);
  const RunResult list = Admin({"endpoints", dir.string()});
  ASSERT_EQ(list.status, 0) << list.err;
  // Endpoint 1 was added with an empty character set and is listed as ENGLISH. It stands first
  // although it was added last.
  EXPECT_EQ(list.out, "PK_NO  CHAR_SET  WSDL\n1      ENGLISH   " + service_->url() +
                          "\n2      GERMAN    " + other + "\n");
  // This is a lambda so that each call reads the database again: the answer is endpoint 1's URL
  // now and endpoint 2's once endpoint 1 is removed.
  const auto wsdl = [&] {
    return QueryValue(dir / "tarvo_Excel_Report.mdb",
                      "select Setting_Value from Excel_Settings where Setting_Code = 'WSDL'");
  };
  EXPECT_EQ(wsdl(), service_->url()) << "the first endpoint is the WSDL setting";

  // Status 1 is for a valid request that the present list rules out, such as a number in use.
  // Status 2 is for arguments that are wrong in themselves. The numbers 0 and 101 lie just outside
  // the range of 1 to 100. The URL with a line break must be refused even though it is not empty.
  struct Bad {
    std::vector<std::string> args;
    int status;
    const char* said;
  } bad[] = {
      {{"add", "1", "http://x/", ""}, 1, "there is an endpoint 1 already"},
      {{"remove", "5"}, 1, "there is no endpoint 5"},
      {{"add", "0", "http://x/", ""}, 2, "PK_NO must be a whole number from 1 to 100"},
      {{"add", "101", "http://x/", ""}, 2, "PK_NO must be a whole number from 1 to 100"},
      {{"add", "3", "   ", ""}, 2, "URL must be one line that is not empty"},
      {{"add", "3", "http://x/\nHost: y", ""}, 2, "URL must be one line"},
      {{"frob"}, 2, "usage: tarvo_admin endpoints"},
  };
  for (const Bad& b : bad) {
    std::vector<std::string> args = {"endpoints", dir.string()};
    args.insert(args.end(), b.args.begin(), b.args.end());
    const RunResult r = Admin(args);
    EXPECT_EQ(r.status, b.status) << b.args[0];
    EXPECT_THAT(r.err, HasSubstr(b.said)) << b.args[0];
  }
  // The whole listing is compared, so a refused command that stored part of its change would be
  // noticed.
  EXPECT_EQ(Admin({"endpoints", dir.string()}).out, list.out) << "refused changes change nothing";

  // An endpoint that does not answer: the publication stops with the
  // client's error, as it does in the endpoint dialog; the list is stored.
  const RunResult down =
      Admin({"endpoints", dir.string(), "add", "3", "http://127.0.0.1:1/tarvo_WebService/x", ""});
  // The status is 0 despite the error on stderr, because the list was stored and only the
  // publication failed.
  EXPECT_EQ(down.status, 0) << down.err;
  EXPECT_THAT(down.err, HasSubstr("tarvo_admin: error: A connection with the server could not be "
                                  "established"));
  EXPECT_THAT(Admin({"endpoints", dir.string()}).out, HasSubstr("\n3      ENGLISH   "));
  ASSERT_EQ(Admin({"endpoints", dir.string(), "remove", "3"}).status, 0);

  // With 3 and 1 gone, endpoint 2 is the first one left, so the WSDL setting must move to its URL.
  ASSERT_EQ(Admin({"endpoints", dir.string(), "remove", "1"}).status, 0);
  EXPECT_EQ(wsdl(), other);
}

// A run where everything works comes first. Each case then breaks one thing and puts it back, so a
// failure can be traced to that case alone.
TEST_F(ServiceTest, CheckPassesWhenEverythingWorksAndNamesEachFailure) {
  SmtpServer smtp;
  const fs::path dir = Configured();
  Set(dir, "MAIL_SMTP_SERVER", "127.0.0.1");
  Set(dir, "MAIL_SMTP_PORT", std::to_string(smtp.port()));
  const RunResult good = Admin({"check", dir.string()});
  EXPECT_EQ(good.status, 0) << good.out << good.err;
  // The " +" in these patterns matches one or more spaces, so the test does not depend on the
  // width of the columns.
  EXPECT_THAT(good.out, ContainsRegex("settings complete +ok"));
  EXPECT_THAT(good.out, ContainsRegex("endpoint 1 " + service_->url() +
                                      " +ok +version tarvo_report_service [^;]+; service "
                                      "password accepted"));
  // A server without TLS passes here because no login is set up. The case "a login without TLS"
  // below turns the same server into a failure.
  EXPECT_THAT(good.out, ContainsRegex("SMTP server smtp://127.0.0.1:" +
                                      std::to_string(smtp.port()) +
                                      " +ok +reachable; TLS no; no login"));
  EXPECT_THAT(good.out, ContainsRegex("report folder " + (dir / "reports/").string() +
                                      " +ok +writable"));
  EXPECT_THAT(good.out, HasSubstr("every check passed"));

  // It is declared outside the loop so that it lives through every case, since one of them points
  // MAIL_SMTP_PORT at its port.
  const tarvo::testing::RefusingLoopbackPort refusing;
  // Each case holds the settings to change and a piece of the output that must then appear. /proc/
  // serves as the unwritable folder because files cannot be created there even by root, whom
  // ordinary permissions would not stop.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> settings;
    const char* failed;  // the line that fails
  } cases[] = {
      {"wrong service password", {{"SERVICE_PASSWORD", "wrong"}},
       "service password not accepted: access denied"},
      {"no sender", {{"MAIL_FROM", ""}}, "FAIL  not set: MAIL_FROM"},
      {"a login without TLS", {{"MAIL_NEED_CHECK", "Y"}, {"MAIL_USER", "u"}, {"MAIL_PASSWORD", "p"}},
       "offers no STARTTLS, and TLS is required (MAIL_TLS require, or a login with "
       "MAIL_NEED_CHECK Y)"},
      {"no SMTP server there", {{"MAIL_SMTP_PORT", std::to_string(refusing.port())}},
       "FAIL  not reachable: "},
      {"a report folder that cannot be written", {{"MAIL_FILE_PATH", "/proc/"}},
       "report folder /proc/"},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> before;
    for (const auto& [code, value] : c.settings) {
      // The password is stored in protected form, so reading its row would not give back the text
      // to restore; the constant is used instead. Other codes are read from the database, and one
      // without a value goes back as an empty string.
      before[code] = code == "SERVICE_PASSWORD"
                         ? std::string(kPassword)
                         : QueryValue(dir / "tarvo_Excel_Report.mdb",
                                      "select Setting_Value from Excel_Settings where "
                                      "Setting_Code = '" + code + "'")
                               .value_or("");
      Set(dir, code, value);
    }
    const RunResult r = Admin({"check", dir.string()});
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
    EXPECT_THAT(r.out, HasSubstr(c.failed)) << c.name << "\n" << r.out;
    EXPECT_THAT(r.out, HasSubstr("some checks failed")) << c.name;
    // This must happen before the next case, or a wrong password, say, would also make the later
    // checks fail.
    for (const auto& [code, value] : before) Set(dir, code, value);
  }
  EXPECT_EQ(Admin({"check", dir.string()}).status, 0) << "every case put back";
  // The outbox folder does not exist yet. The check must report it as missing but usable, not as a
  // failure.
  EXPECT_THAT(Admin({"check", dir.string(), "--outbox", (dir / "outbox").string()}).out,
              ContainsRegex("outbox folder " + (dir / "outbox").string() +
                            " +ok +missing; it is made at the first mail; writable"));
}

// A server with STARTTLS and a certificate of the test's own: the TLS the
// check reports follows MAIL_TLS and MAIL_TLS_CA_FILE, as delivery would.
TEST_F(ServiceTest, CheckTellsWhetherTheSmtpSessionGetsTls) {
  const fs::path cert = root_->File("smtp-cert.pem"), key = root_->File("smtp-key.pem");
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                         "-addext subjectAltName=IP:127.0.0.1 -keyout '" +
                         key.string() + "' -out '" + cert.string() + "' 2>/dev/null")
                            .c_str()),
            0);
  ::chmod(cert.c_str(), 0644);
  // The server is started only after openssl has written both files, as it gets their paths on its
  // command line.
  SmtpServer smtp(SmtpServer::Tls{cert, key, root_->File("mails")});
  const fs::path dir = Configured();
  Set(dir, "MAIL_SMTP_SERVER", "127.0.0.1");
  Set(dir, "MAIL_SMTP_PORT", std::to_string(smtp.port()));
  // The server stays the same and only the client's settings change. With the CA file the
  // certificate can be verified and TLS is used. Without it, "require" fails the check, while
  // "try" passes with a note that mail would go unencrypted.
  struct Case {
    const char* tls;
    std::string ca_file;
    int status;
    const char* said;
  } cases[] = {
      {"require", cert.string(), 0, "ok    reachable; TLS yes; no login (MAIL_NEED_CHECK is not Y)"},
      {"require", "", 1, "FAIL  reachable; TLS no; "},
      {"try", "", 0, "a mail would be sent without TLS (MAIL_TLS try)"},
  };
  for (const Case& c : cases) {
    // Both settings are written in every round, so the CA file of the first case is cleared before
    // the second.
    Set(dir, "MAIL_TLS", c.tls);
    Set(dir, "MAIL_TLS_CA_FILE", c.ca_file);
    const RunResult r = Admin({"check", dir.string()});
    EXPECT_EQ(r.status, c.status) << c.tls << " " << c.ca_file << "\n" << r.out;
    EXPECT_THAT(r.out, HasSubstr(c.said)) << c.tls << " " << c.ca_file << "\n" << r.out;
  }
}

TEST_F(ServiceTest, TheMailServiceRunsOnceAsTheInstallationsUser) {
  const TestUser* user = User();
  if (user == nullptr) GTEST_SKIP() << "not root: no unprivileged user can be made";
  const fs::path dir = Configured();
  const fs::path outbox = dir / "outbox";
  RunOptions as_user;
  as_user.as = user;
  // These variables could be set in the environment of the test run. Without them the program has
  // to rely on the installation and the user's home.
  as_user.unset = {"TARVO_CLASS_REGISTRY", "TARVO_SERVICE_PASSWORD", "XDG_CONFIG_HOME"};
  const std::vector<std::string> mail = {TARVO_EXCEL_MAIL, "--install", dir.string(), "--once",
                                         "--outbox", outbox.string()};
  const RunResult run = RunProgram(scratch_, mail, as_user);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("endpoint 1 job 101: mailed to "));
  // One line per mail: the job, its recipients, the Message-ID the mail
  // carries, and where it went.
  const std::regex line(
      R"(endpoint 1 job (\d+): mailed to (\d+) recipient\(s\) with \d+ attachment\(s\), )"
      R"(Message-ID <([^>]+)>: (\S+\.eml))");
  int lines = 0;
  // The groups are the job, the number of recipients, the Message-ID without its angle brackets
  // and the path of the .eml file. Every match leads to the file it names, so the printed line is
  // checked against the mail itself.
  for (std::sregex_iterator m(run.out.begin(), run.out.end(), line), end; m != end; ++m, ++lines) {
    // The header name in any case (RFC 5322), the identifier exactly.
    const std::string eml = ReadFile((*m)[4].str());
    const auto header = eml.find("<" + (*m)[3].str() + ">\r\n");
    ASSERT_NE(header, std::string::npos) << (*m)[0];
    // The search backwards finds the line break before the header, and adding 2 steps over its CR
    // and LF to the start of the line. Twelve characters are the length of "Message-ID: ".
    const std::string name = eml.substr(eml.rfind("\r\n", header) + 2, 12);
    EXPECT_TRUE(::strncasecmp(name.c_str(), "Message-ID: ", 12) == 0) << name;
  }
  // Output in another form would not match the pattern, and the loop would check nothing; the
  // count rules that out.
  EXPECT_EQ(lines, 3) << run.out;
  ASSERT_TRUE(fs::is_directory(outbox));
  int mails = 0;
  for (const auto& e : fs::directory_iterator(outbox)) {
    struct stat st {};
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    // The test itself runs as root, so the owner shows that the mail was written under the user's
    // identity. Mode 0600 keeps it from other users.
    EXPECT_EQ(st.st_uid, user->uid()) << e.path();
    EXPECT_EQ(st.st_mode & 07777, 0600u) << e.path();
    ++mails;
  }
  // An empty folder would pass the loop above without a single check.
  EXPECT_GT(mails, 0);

  // The service refuses the password: exit status 1, with the service's words.
  Set(dir, "SERVICE_PASSWORD", "wrong");
  // The same command runs again with only the stored password changed, so the different status
  // comes from the service's refusal.
  const RunResult refused = RunProgram(scratch_, mail, as_user);
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("access denied"));
}

}  // namespace
}  // namespace tarvo::admin::test
