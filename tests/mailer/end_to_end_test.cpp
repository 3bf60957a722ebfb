// The mail service end to end: tarvo_excel_mail finds the component through a
// class registry of the test's own, and the component runs the real sheet host
// and add-in against the real report service with its demonstration data. The
// install folder is assembled from the build tree (model database, links to the
// sheet host and add-in, the report models). The mails are read back with
// Python's email package; a loopback SMTP receiver and a loopback HTTP server
// (attachments behind a login) stand in for the outside world.
#include "tests/support/loopback.h"
#include "tests/support/report_service.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace tarvo::mailer {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

constexpr char kPassword[] = "mailer-test-service-secret";
constexpr char kFileUser[] = "files";
constexpr char kFilePassword[] = "s3cret-attachment-pw";

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// A minimal SMTP receiver on 127.0.0.1: greets, accepts EHLO/HELO, MAIL,
// RCPT, DATA (dot-unstuffed), RSET, NOOP and QUIT, and keeps every message.
class SmtpReceiver {
 public:
  struct Message {
    std::string from;
    std::vector<std::string> recipients;
    std::string data;
  };

  SmtpReceiver() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      throw std::runtime_error("the SMTP receiver cannot listen");
    }
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~SmtpReceiver() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  int port() const { return port_; }
  std::vector<Message> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  // Every command line received, outside DATA.
  std::vector<std::string> commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }

 private:
  void Serve() {
    while (true) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      Session(fd);
      ::close(fd);
    }
  }
  static void Send(int fd, const std::string& s) {
    (void)!::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
  }
  // One line without CR LF; false at the end of the connection.
  bool ReadLine(int fd, std::string* buffer, std::string* line) {
    while (true) {
      const auto end = buffer->find("\r\n");
      if (end != std::string::npos) {
        *line = buffer->substr(0, end);
        buffer->erase(0, end + 2);
        return true;
      }
      char chunk[4096];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) return false;
      buffer->append(chunk, static_cast<std::size_t>(n));
    }
  }
  void Session(int fd) {
    std::string buffer, line;
    Message current;
    Send(fd, "220 127.0.0.1 test receiver\r\n");
    while (ReadLine(fd, &buffer, &line)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(line);
      }
      std::string verb = line.substr(0, 4);
      std::transform(verb.begin(), verb.end(), verb.begin(), ::toupper);
      if (verb == "EHLO" || verb == "HELO") {
        Send(fd, "250 127.0.0.1\r\n");
      } else if (verb == "MAIL") {
        current = Message{line.substr(line.find(':') + 1), {}, {}};
        Send(fd, "250 OK\r\n");
      } else if (verb == "RCPT") {
        current.recipients.push_back(line.substr(line.find(':') + 1));
        Send(fd, "250 OK\r\n");
      } else if (verb == "DATA") {
        Send(fd, "354 go ahead\r\n");
        while (ReadLine(fd, &buffer, &line) && line != ".") {
          if (line.rfind("..", 0) == 0) line.erase(0, 1);
          current.data += line + "\r\n";
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          messages_.push_back(current);
        }
        Send(fd, "250 queued\r\n");
      } else if (verb == "QUIT") {
        Send(fd, "221 bye\r\n");
        return;
      } else if (verb == "RSET" || verb == "NOOP") {
        Send(fd, "250 OK\r\n");
      } else {
        Send(fd, "502 not implemented\r\n");
      }
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Message> messages_;
  std::vector<std::string> commands_;
};

// Attachments over HTTP behind a basic-auth login, on 127.0.0.1.
class FileServer {
 public:
  explicit FileServer(std::map<std::string, std::string> files) : files_(std::move(files)) {
    std::string credentials = std::string(kFileUser) + ":" + kFilePassword;
    std::string b64(sodium_base64_encoded_len(credentials.size(), sodium_base64_VARIANT_ORIGINAL),
                    '\0');
    sodium_bin2base64(b64.data(), b64.size(),
                      reinterpret_cast<const unsigned char*>(credentials.data()),
                      credentials.size(), sodium_base64_VARIANT_ORIGINAL);
    b64.pop_back();
    expected_ = "Basic " + b64;
    server_.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != expected_) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"files\"");
        return;
      }
      const auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FileServer() {
    server_.stop();
    thread_.join();
  }
  std::string Url(const std::string& name) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/files/" + name;
  }

 private:
  std::map<std::string, std::string> files_;
  std::string expected_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

class MailerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    root_ = std::make_unique<tarvo::testing::TempDir>("mailer-e2e");
    const fs::path& r = root_->path();
    install_ = r / "install";
    for (const char* d : {"install/log", "install/bin", "install/models", "reports", "outbox",
                          "files", "config", "tmp"}) {
      fs::create_directories(r / d);
    }
    fs::copy_file(TARVO_MODEL_DB, install_ / "tarvo_Excel_Report_Model.mdb");
    fs::create_symlink(TARVO_SHEET_HOST, install_ / "bin/tarvo_sheet_host");
    fs::create_symlink(TARVO_ADDIN, install_ / "Model_Report_Mail.xla");
    for (const char* m : {"SALES_MONTHLY.xml", "STOCK_LEVEL.xml"}) {
      fs::copy_file(fs::path(MODELS_DIR) / m, install_ / "models" / m);
    }
    env_ = {"TARVO_CLASS_REGISTRY=" + (r / "classes").string(),
            "XDG_CONFIG_HOME=" + (r / "config").string(), "TMPDIR=" + (r / "tmp").string(),
            std::string("TARVO_SERVICE_PASSWORD=") + kPassword};
    const RunResult reg = Run({TARVO_SCRIPT, "--register", TARVO_LIBRARY});
    ASSERT_EQ(reg.status, 0) << reg.out << reg.err;
  }

  // The demonstration service, its attachments pointed at local files: the
  // first of job 102 and the one of job 103 as file://, the second of job 102
  // over HTTP with a login.
  void StartService() {
    tarvo::testing::ReportServiceOptions options;
    options.demo = true;
    options.password = kPassword;
    service_ = std::make_unique<tarvo::testing::ReportServiceProcess>(std::move(options));
    files_ = std::make_unique<FileServer>(
        std::map<std::string, std::string>{{"instructions.pdf", "%PDF instructions\n"}});
    std::ofstream(root_->File("files/count-sheet.pdf")) << "%PDF count sheet\n";
    std::ofstream(root_->File("files/suppliers.csv")) << "SUPPLIER,PHONE\nAcme,555\n";
    service_->Execute(
        "UPDATE Excel_Param_Attach_Buffer SET URL = " +
        Quote("file://" + root_->File("files/").string()) +
        " || DISP_FILE_NAME WHERE DISP_FILE_NAME <> 'instructions.pdf';"
        "UPDATE Excel_Param_Attach_Buffer SET URL = " +
        Quote(files_->Url("instructions.pdf")) + ", ATTACHUSER = " + Quote(kFileUser) +
        ", ATTACHPWD = " + Quote(kFilePassword) + " WHERE DISP_FILE_NAME = 'instructions.pdf';");
  }

  // The installation's working database: the model, the settings and one endpoint.
  void Configure(std::map<std::string, std::string> overrides = {}) {
    std::map<std::string, std::string> settings = {
        {"WSDL", service_->url()},
        {"CHAR_SET", "ENGLISH"},
        {"MODEL_PATH", (install_ / "models").string()},
        {"MAIL_FILE_PATH", root_->File("reports").string()},
        {"MAIL_INTERVAL_TIME", "Y"},
        {"MAIL_INTERVAL", "30"},
        {"MAIL_OVERTIME_DAYS", "30"},
        {"MAIL_FROM", "fallback@example.com"},
        {"MAIL_SMTP_SERVER", "127.0.0.1"},
        {"MAIL_SMTP_PORT", "25"},
        {"MAIL_NEED_CHECK", "N"},
    };
    for (auto& [k, v] : overrides) settings[k] = v;
    const fs::path db = install_ / "tarvo_Excel_Report.mdb";
    fs::remove(db);
    fs::copy_file(install_ / "tarvo_Excel_Report_Model.mdb", db);
    std::string sql = "BEGIN;";
    for (const auto& [k, v] : settings) {
      sql += "INSERT OR REPLACE INTO Excel_Settings (Setting_Code, Setting_Value) VALUES (" + Quote(k) + ", " +
             Quote(v) + ");";
    }
    sql += "INSERT INTO Excel_WSDL (PK_NO, WSDL, CHAR_SET) VALUES (1, " + Quote(service_->url()) +
           ", 'ENGLISH');COMMIT;";
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message);
    const std::string why = message != nullptr ? message : "";
    sqlite3_free(message);
    sqlite3_close(handle);
    ASSERT_EQ(rc, SQLITE_OK) << why;
  }

  // Starts a program with the test's environment; its output goes to files.
  pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      const bool replaced = std::any_of(env_.begin(), env_.end(), [&](const std::string& o) {
        return o.rfind(name + "=", 0) == 0;
      });
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), env_.begin(), env_.end());
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int o = ::open(OutFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(ErrFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    return pid;
  }
  fs::path OutFile() const { return root_->File("run.out"); }
  fs::path ErrFile() const { return root_->File("run.err"); }

  // Waits for a spawned program (killing it after 120 s) and collects its output.
  RunResult Wait(pid_t pid) {
    RunResult result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadFile(OutFile());
    result.err = ReadFile(ErrFile());
    return result;
  }

  RunResult Run(const std::vector<std::string>& args) { return Wait(Spawn(args)); }

  RunResult Mail(std::vector<std::string> extra) {
    std::vector<std::string> args = {TARVO_EXCEL_MAIL,  "--install",
                                     install_.string(), "--once",
                                     "--file-root",     root_->File("files").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return Run(args);
  }

  RunResult MailToOutbox() { return Mail({"--outbox", root_->File("outbox").string()}); }

  // What the independent reader sees in a mail file.
  std::vector<std::string> ReadMail(const fs::path& file) {
    const RunResult r = Run({TARVO_TEST_PYTHON, READ_EML_SCRIPT, file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return Lines(r.out);
  }

  std::vector<std::string> Outbox() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(root_->File("outbox"))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Outcome rows of the service's history: "PK_NO OUTCOME".
  std::vector<std::string> History() {
    std::vector<std::string> rows;
    for (const auto& r :
         service_->Query("SELECT PK_NO, OUTCOME FROM Excel_Mail_History ORDER BY HIST_NO")) {
      rows.push_back(r[0] + " " + r[1]);
    }
    return rows;
  }

  // The delivery record, and a record that starts the endpoint's queue after `position`.
  std::string Record() { return ReadFile(install_ / "tarvo_excel_mail.record"); }
  // Every retry time, in the record and at the service, set to 0 (due).
  void MakeRetriesDue() {
    service_->Execute("UPDATE Excel_Param_Mas_Buffer SET RETRY_AT = 0");
    std::istringstream in(Record());
    std::string out;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("D\t", 0) == 0) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        f[6] = "0";
        line.clear();
        for (std::size_t i = 0; i < f.size(); ++i) line += (i ? "\t" : "") + f[i];
      }
      out += line + "\n";
    }
    std::ofstream(install_ / "tarvo_excel_mail.record", std::ios::trunc) << out;
  }
  void StartRecordAt(const std::string& position) {
    std::ofstream(install_ / "tarvo_excel_mail.record", std::ios::trunc)
        << "tarvo_excel_mail delivery record 1\nP\t1\t" << service_->url() << "\t" << position
        << "\n";
  }

  std::unique_ptr<tarvo::testing::TempDir> root_;
  fs::path install_;
  std::vector<std::string> env_;
  std::unique_ptr<tarvo::testing::ReportServiceProcess> service_;
  std::unique_ptr<FileServer> files_;
};

const std::vector<std::string> kMail101 = {
    "header From: reports@example.com",
    "header To: alice.martin@example.com",
    "header Subject: Monthly sales report",
    "body: Dear Alice,\\n\\nPlease find the monthly sales report attached.\\n\\nReport mail "
    "service",
};
const std::vector<std::string> kMail102 = {
    "header From: reports@example.com",
    "header To: bernard.dupont@example.com",
    "header Cc: stock@example.com",
    "header Subject: Documents for the stock count",
    "body: Bonjour Bernard,\\n\\nThe documents for the stock count are attached.\\n\\nReport mail "
    "service",
    "attachment count-sheet.pdf application/pdf 17 data b'%PDF count sheet\\n'",
    "attachment instructions.pdf application/pdf 18 data b'%PDF instructions\\n'",
};

TEST_F(MailerTest, OnePassMailsEveryDemoJobIntoTheOutboxAndASecondPassSendsNothing) {
  StartService();
  Configure();
  const RunResult first = MailToOutbox();
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::vector<std::string> lines = Lines(first.out);
  ASSERT_EQ(lines.size(), 4u) << first.out << first.err;
  EXPECT_THAT(lines[0],
              HasSubstr("endpoint 1 job 101: mailed to 1 recipient(s) with 1 attachment(s)"));
  EXPECT_THAT(lines[1],
              HasSubstr("endpoint 1 job 102: mailed to 2 recipient(s) with 2 attachment(s)"));
  EXPECT_THAT(lines[2],
              AllOf(HasSubstr("endpoint 1 job 103: mailed to 2 recipient(s) with 2 attachment(s)"),
                    HasSubstr("fax to +1 555 0100 not sent")));
  EXPECT_THAT(lines[3],
              HasSubstr("endpoint 1 job 104: no mail wanted (NEED_MAIL N), reported as done"));
  EXPECT_THAT(first.err, Not(HasSubstr(kFilePassword)));
  EXPECT_THAT(first.out, Not(HasSubstr(kFilePassword)));

  ASSERT_THAT(Outbox(), ElementsAre("1_101.eml", "1_102.eml", "1_103.eml"));
  // Job 101: its report attached under the report's name, a real workbook.
  std::vector<std::string> m101 = ReadMail(root_->File("outbox/1_101.eml"));
  ASSERT_EQ(m101.size(), 5u) << ::testing::PrintToString(m101);
  EXPECT_EQ(std::vector<std::string>(m101.begin(), m101.begin() + 4), kMail101);
  EXPECT_THAT(m101[4],
              AllOf(HasSubstr("attachment Monthly sales by region.xlsx "
                              "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
                    HasSubstr(" xlsx Report ")));
  EXPECT_EQ(ReadMail(root_->File("outbox/1_102.eml")), kMail102);
  // Job 103: Bcc kept for the pickup service, the report and the CSV attached.
  const std::vector<std::string> m103 = ReadMail(root_->File("outbox/1_103.eml"));
  EXPECT_THAT(m103, Contains("header To: c.nguyen@example.com"));
  EXPECT_THAT(m103, Contains("header Bcc: audit@example.com"));
  EXPECT_THAT(m103, Contains("body: Hello,\\n\\nToday's stock levels & reorder list.\\n\\nReport "
                             "mail service"));
  EXPECT_THAT(m103, Contains(AllOf(HasSubstr("attachment Stock levels and reorder list.xlsx"),
                                   HasSubstr(" xlsx Report "))));
  EXPECT_THAT(
      m103, Contains("attachment suppliers.csv text/csv 24 data b'SUPPLIER,PHONE\\nAcme,555\\n'"));

  EXPECT_THAT(History(), ElementsAre("101 MAILED", "102 MAILED", "103 MAILED", "104 MAILED"));
  EXPECT_EQ(service_->QueryValue("SELECT count(*) FROM Excel_Param_Mas_Buffer"), "0");
  EXPECT_THAT(Record(), HasSubstr("P\t1\t" + service_->url() + "\t104\n"));

  // A restart after a success report that the service lost (job 101 back in
  // the queue) sends nothing again; a new job is sent.
  service_->Execute(
      "INSERT INTO Excel_Param_Mas_Buffer (PK_NO, MAIL_TO, MSG_SUBJECT) VALUES "
      "(101, 'alice.martin@example.com', 'again');");
  const RunResult second = MailToOutbox();
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(Outbox().size(), 3u);
  service_->Execute(
      "INSERT INTO Excel_Param_Mas_Buffer (PK_NO, MAIL_TO, MSG_SUBJECT) VALUES "
      "(105, 'Eve Example <eve@example.com>; frank@example.com', 'Grüße');");
  const RunResult third = MailToOutbox();
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_THAT(Lines(third.out),
              ElementsAre(HasSubstr("endpoint 1 job 105: mailed to 2 recipient(s)")));
  const std::vector<std::string> m105 = ReadMail(root_->File("outbox/1_105.eml"));
  EXPECT_THAT(m105, Contains("header From: fallback@example.com"));
  EXPECT_THAT(m105, Contains("header To: Eve Example <eve@example.com>, frank@example.com"));
  EXPECT_THAT(m105, Contains("header Subject: Grüße"));
  EXPECT_THAT(Record(), HasSubstr("P\t1\t" + service_->url() + "\t105\n"));
}

TEST_F(MailerTest, DeliversBySmtpToALoopbackReceiver) {
  StartService();
  SmtpReceiver receiver;
  Configure({{"MAIL_SMTP_PORT", std::to_string(receiver.port())}});
  const RunResult run = Mail({});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_THAT(Lines(run.out),
              ElementsAre(HasSubstr("job 101: mailed"), HasSubstr("job 102: mailed"),
                          HasSubstr("job 103: mailed"), HasSubstr("job 104: no mail wanted")));
  const auto messages = receiver.messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].from, "<reports@example.com>");
  EXPECT_THAT(messages[0].recipients, ElementsAre("<alice.martin@example.com>"));
  EXPECT_THAT(messages[1].recipients,
              UnorderedElementsAre("<bernard.dupont@example.com>", "<stock@example.com>"));
  // The blind copy goes to the envelope only, never into the message.
  EXPECT_THAT(messages[2].recipients,
              UnorderedElementsAre("<c.nguyen@example.com>", "<audit@example.com>"));
  EXPECT_THAT(messages[2].data, Not(HasSubstr("Bcc:")));
  const fs::path received = root_->File("received.eml");
  std::ofstream(received, std::ios::binary) << messages[1].data;
  EXPECT_EQ(ReadMail(received), kMail102);
  EXPECT_THAT(History(), ElementsAre("101 MAILED", "102 MAILED", "103 MAILED", "104 MAILED"));
}

TEST_F(MailerTest, ASmtpLoginIsNeverSentWithoutTls) {
  StartService();
  SmtpReceiver receiver;  // offers no STARTTLS
  Configure({{"MAIL_SMTP_PORT", std::to_string(receiver.port())},
             {"MAIL_NEED_CHECK", "Y"},
             {"MAIL_USER", "mailer"},
             {"MAIL_PASSWORD", "smtp-pw-xyz"}});
  const RunResult run = Mail({});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string reason = "tried again in 1 min: smtp://127.0.0.1:" +
                             std::to_string(receiver.port()) + ": 127.0.0.1:" +
                             std::to_string(receiver.port()) +
                             " offers no STARTTLS, and TLS is required";
  EXPECT_THAT(Lines(run.out), ElementsAre(HasSubstr("job 101: failed for the time being (try 1), " + reason),
                                          HasSubstr("job 102: failed for the time being"),
                                          HasSubstr("job 103: failed for the time being"),
                                          HasSubstr("job 104: no mail wanted")));
  EXPECT_THAT(receiver.messages(), IsEmpty());
  for (const std::string& c : receiver.commands()) {
    EXPECT_THAT(c, Not(HasSubstr("AUTH")));
    EXPECT_THAT(c, Not(HasSubstr("MAIL FROM")));
  }
  EXPECT_THAT(run.out + run.err, Not(HasSubstr("smtp-pw-xyz")));
  // The service holds the retry times (deferred, still queued).
  EXPECT_THAT(History(), ElementsAre("101 DEFERRED", "102 DEFERRED", "103 DEFERRED", "104 MAILED"));
}

TEST_F(MailerTest, AnUnreachableServerIsATemporaryFailureTriedAgainWhenDue) {
  StartService();
  const int port = tarvo::testing::UnusedLoopbackPort();
  Configure({{"MAIL_SMTP_PORT", std::to_string(port)}});
  const std::string smtp = "smtp://127.0.0.1:" + std::to_string(port) +
                           ": the SMTP server 127.0.0.1:" + std::to_string(port) +
                           " cannot be reached: Connection refused";

  const RunResult first = Mail({"--retry-delay", "30"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_THAT(Lines(first.out),
              ElementsAre("endpoint 1 job 101: failed for the time being (try 1), tried again in "
                          "30 s: " + smtp,
                          HasSubstr("job 102: failed for the time being (try 1)"),
                          HasSubstr("job 103: failed for the time being (try 1)"),
                          HasSubstr("job 104: no mail wanted")));
  // The service holds the failure with its reason and the retry time; the
  // job stays queued.
  EXPECT_THAT(History(), ElementsAre("101 DEFERRED", "102 DEFERRED", "103 DEFERRED", "104 MAILED"));
  EXPECT_THAT(service_->QueryValue("SELECT OUTCOME_MESSAGE FROM Excel_Mail_History WHERE PK_NO = 101"),
              "temporary failure, tried again in 30 s: " + smtp);
  EXPECT_EQ(service_->QueryValue("SELECT count(*) FROM Excel_Param_Mas_Buffer"), "3");
  EXPECT_THAT(Record(), HasSubstr("D\t1\t" + service_->url() + "\t101\t"));

  // Before the retry time nothing is tried; after it (the retry times in the
  // record moved to the past), with a growing delay.
  const RunResult early = Mail({"--retry-delay", "30"});
  EXPECT_EQ(early.out, "");
  MakeRetriesDue();
  const RunResult second = Mail({"--retry-delay", "30"});
  EXPECT_THAT(Lines(second.out),
              ElementsAre(HasSubstr("job 101: failed for the time being (try 2), tried again in 1 min"),
                          HasSubstr("job 102: failed for the time being (try 2)"),
                          HasSubstr("job 103: failed for the time being (try 2)")));
}

TEST_F(MailerTest, AJobWhoseMailCannotBeBuiltIsReportedWithTheReason) {
  StartService();
  Configure();
  const std::string count_sheet = Quote("file://" + root_->File("files/count-sheet.pdf").string());
  // A file the service can read but a job must not mail out, three ways to name it.
  std::ofstream(root_->File("private.txt")) << "private";
  fs::create_symlink(root_->File("private.txt"), root_->File("files/private-link.txt"));
  const std::string outside = Quote("file://" + root_->File("private.txt").string());
  const std::string dotdot = Quote("file://" + root_->File("files/../private.txt").string());
  const std::string link = Quote("file://" + root_->File("files/private-link.txt").string());
  struct Case {
    const char* name;
    std::string sql;      // breaks job 102
    std::string restore;  // mends it again
    const char* reason;   // on stdout and in the service's history
    bool permanent = false;
  } cases[] = {
      {"missing file",
       "UPDATE Excel_Param_Attach_Buffer SET URL = 'file:///nonexistent/x.pdf' "
       "WHERE DISP_FILE_NAME = 'count-sheet.pdf'",
       "UPDATE Excel_Param_Attach_Buffer SET URL = " + count_sheet +
           " WHERE DISP_FILE_NAME = 'count-sheet.pdf'",
       "the attachment file:///nonexistent/x.pdf cannot be fetched: no such file"},
      {"file outside the root",
       "UPDATE Excel_Param_Attach_Buffer SET URL = " + outside +
           " WHERE DISP_FILE_NAME = 'count-sheet.pdf'",
       "UPDATE Excel_Param_Attach_Buffer SET URL = " + count_sheet +
           " WHERE DISP_FILE_NAME = 'count-sheet.pdf'",
       "is refused: the file is outside the allowed folders (--file-root)"},
      {"way out with ..",
       "UPDATE Excel_Param_Attach_Buffer SET URL = " + dotdot +
           " WHERE DISP_FILE_NAME = 'count-sheet.pdf'",
       "UPDATE Excel_Param_Attach_Buffer SET URL = " + count_sheet +
           " WHERE DISP_FILE_NAME = 'count-sheet.pdf'",
       "is refused: the file is outside the allowed folders (--file-root)"},
      {"way out by a link",
       "UPDATE Excel_Param_Attach_Buffer SET URL = " + link +
           " WHERE DISP_FILE_NAME = 'count-sheet.pdf'",
       "UPDATE Excel_Param_Attach_Buffer SET URL = " + count_sheet +
           " WHERE DISP_FILE_NAME = 'count-sheet.pdf'",
       "is refused: the file is outside the allowed folders (--file-root)"},
      {"wrong login",
       "UPDATE Excel_Param_Attach_Buffer SET ATTACHPWD = 'wrong-pw-123' "
       "WHERE DISP_FILE_NAME = 'instructions.pdf'",
       std::string("UPDATE Excel_Param_Attach_Buffer SET ATTACHPWD = ") + Quote(kFilePassword) +
           " WHERE DISP_FILE_NAME = 'instructions.pdf'",
       "/files/instructions.pdf cannot be fetched: The requested URL returned error: 401"},
      {"bad address",
       "UPDATE Excel_Param_Mas_Buffer SET MAIL_TO = 'bernard at example.com' WHERE PK_NO = 102",
       "UPDATE Excel_Param_Mas_Buffer SET MAIL_TO = 'bernard.dupont@example.com' WHERE PK_NO = 102",
       "the recipient 'bernard at example.com' is not a usable mail address", true},
      {"no recipient",
       "UPDATE Excel_Param_Mas_Buffer SET MAIL_TO = '', MAIL_CC = '' WHERE PK_NO = 102",
       "UPDATE Excel_Param_Mas_Buffer SET MAIL_TO = 'bernard.dupont@example.com' WHERE PK_NO = 102",
       "the job has no recipient (MAIL_TO, MAIL_CC and MAIL_BCC are empty)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each run starts at job 102, due.
    StartRecordAt("101");
    service_->Execute("UPDATE Excel_Param_Mas_Buffer SET RETRY_AT = 0");
    service_->Execute(c.sql);
    const RunResult run = MailToOutbox();
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(Lines(run.out).empty());
    EXPECT_THAT(Lines(run.out)[0],
                AllOf(HasSubstr(c.permanent ? "endpoint 1 job 102: failed, given up: "
                                            : "endpoint 1 job 102: failed for the time being (try "
                                              "1), tried again in 1 min: "),
                      HasSubstr(c.reason)));
    EXPECT_THAT(service_->QueryValue("SELECT OUTCOME || ' ' || OUTCOME_MESSAGE FROM "
                                     "Excel_Mail_History WHERE PK_NO = 102 ORDER BY HIST_NO DESC "
                                     "LIMIT 1"),
                AllOf(HasSubstr(c.permanent ? "FAILED permanent failure: "
                                            : "DEFERRED temporary failure, "),
                      HasSubstr(c.reason)));
    EXPECT_THAT(run.out + run.err, Not(HasSubstr("wrong-pw-123")));
    EXPECT_THAT(run.out + run.err, Not(HasSubstr(kFilePassword)));
    // no mail, no temporary file left behind
    for (const std::string& f : Outbox()) EXPECT_THAT(f, Not(HasSubstr("102"))) << f;
    EXPECT_THAT(Record(), HasSubstr((c.permanent ? "G\t1\t" : "D\t1\t") + service_->url() +
                                    "\t102\t"));
    service_->Execute(c.restore);
  }
  // The service counts the failures; a deferral is no failure.
  EXPECT_EQ(service_->QueryValue("SELECT FAIL_COUNT FROM Excel_Param_Mas_Buffer WHERE PK_NO = 102"),
            "2");
  EXPECT_EQ(service_->QueryValue("SELECT count(*) FROM Excel_Mail_History WHERE PK_NO = 102 AND "
                                 "OUTCOME = 'DEFERRED'"),
            "5");
}

TEST_F(MailerTest, AReportThatIsNotProducedIsReportedAndAnUnreachableServiceIsSkipped) {
  StartService();
  Configure();
  service_->Execute(
      "UPDATE Excel_Param_Mas_Buffer SET REPORT_CODE = 'NO_SUCH_REPORT' WHERE PK_NO = 101");
  const RunResult run = MailToOutbox();
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> lines = Lines(run.out);
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_EQ(lines[0],
            "endpoint 1 job 101: failed for the time being (try 1), tried again in 1 min: the "
            "report of the job was not produced (fQuery answered -1; see the component's log)");
  // The jobs behind it go on.
  EXPECT_THAT(History(), ElementsAre("101 DEFERRED", "102 MAILED", "103 MAILED", "104 MAILED"));
  EXPECT_THAT(Record(), HasSubstr("D\t1\t" + service_->url() + "\t101\t"));
  EXPECT_THAT(Outbox(), ElementsAre("1_102.eml", "1_103.eml"));

  // No service: the endpoint is left for this pass, nothing is counted, and
  // --once ends with 1 since an endpoint could not be worked.
  const std::string url = service_->url();
  service_->Stop();
  const RunResult down = MailToOutbox();
  EXPECT_EQ(down.status, 1) << down.err;
  EXPECT_EQ(down.out, "");
  EXPECT_THAT(down.err, HasSubstr("tarvo_excel_mail: endpoint 1 (" + url +
                                  "): fQuery answered -1 after job '' (see the component's log); "
                                  "going on with the next endpoint"));
  EXPECT_THAT(Record(), HasSubstr("D\t1\t" + url + "\t101\t"));
}

TEST_F(MailerTest, WithoutOnceItRunsAPassEveryIntervalUntilSigterm) {
  StartService();
  Configure({{"MAIL_INTERVAL", "1"}});
  const pid_t pid =
      Spawn({TARVO_EXCEL_MAIL, "--install", install_.string(), "--outbox",
             root_->File("outbox").string(), "--file-root", root_->File("files").string()});
  auto wait_for = [&](const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadFile(OutFile()).find(text) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ReadFile(OutFile()).find(text) != std::string::npos;
  };
  ASSERT_TRUE(wait_for("job 104:")) << ReadFile(OutFile()) << ReadFile(ErrFile());
  // A job queued later is taken by a later pass.
  service_->Execute(
      "INSERT INTO Excel_Param_Mas_Buffer (PK_NO, MAIL_TO, MSG_SUBJECT) VALUES (106, "
      "'late@example.com', 'later');");
  EXPECT_TRUE(wait_for("job 106: mailed")) << ReadFile(OutFile()) << ReadFile(ErrFile());
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const RunResult run = Wait(pid);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Lines(run.out).size(), 5u) << run.out;
  EXPECT_THAT(History(),
              ElementsAre("101 MAILED", "102 MAILED", "103 MAILED", "104 MAILED", "106 MAILED"));
  // The stopped service let go of the installation.
  const RunResult again = MailToOutbox();
  EXPECT_EQ(again.status, 0) << again.err;
}

TEST_F(MailerTest, ClearErrorWhenTheComponentOrTheInstallationCannotBeUsed) {
  const fs::path not_a_library = root_->File("not-a-library.so");
  std::ofstream(not_a_library) << "text";
  struct Case {
    const char* name;
    std::string registry;  // contents of the registry file given to the program
    std::vector<std::string> args;
    const char* message;
    bool hold_lock = false;  // another mail service runs on the installation
  } cases[] = {
      {"class not registered",
       "",
       {"--install", install_.string()},
       "the component cannot be loaded: the class tarvo_Excel_Report.Czu_Excel_Report is not "
       "registered in "},
      {"library not loadable",
       "tarvo_Excel_Report.Czu_Excel_Report\t{1D8F8316-DB4E-469F-AA2D-A0CC07466DE6}\t" +
           not_a_library.string() + "\n",
       {"--install", install_.string()},
       "the component cannot be loaded: the component library cannot be loaded: cannot load "},
      {"no install folder",
       "-",
       {"--install", root_->File("missing").string()},
       "the install folder "},
      {"bad option", "-", {"--bogus"}, "unknown argument '--bogus'"},
      {"second instance",
       "-",
       {"--install", install_.string()},
       "another tarvo_excel_mail is running on this installation",
       true},
  };
  const std::string real_registry = ReadFile(root_->File("classes"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(root_->File("classes"), std::ios::trunc)
        << (c.registry == "-" ? real_registry : c.registry);
    std::vector<std::string> args = {TARVO_EXCEL_MAIL, "--once"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const int lock = ::open((install_ / "tarvo_excel_mail.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lock, 0);
    if (c.hold_lock) {
      ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    }
    const RunResult run = Run(args);
    ::close(lock);
    EXPECT_NE(run.status, 0);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(install_ / "tarvo_excel_mail.record"));
  }
}

}  // namespace
}  // namespace tarvo::mailer
