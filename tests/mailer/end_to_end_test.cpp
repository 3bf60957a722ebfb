// The mail service end to end: tarvo_excel_mail finds the component through a
// class registry of the test's own, and the component runs the real sheet host
// and add-in against the real report service with its demonstration data. The
// install folder is assembled from the build tree (model database, links to the
// sheet host and add-in, the report models). The mails are read back with
// Python's email package; a loopback SMTP receiver and a loopback HTTP server
// (attachments behind a login) stand in for the outside world.
#include "tests/support/loopback.h"
#include "tests/support/loopback_server.h"
#include "tests/support/mail_installation.h"
#include "tests/support/report_service.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sqlite3.h>

#include <algorithm>
#include <arpa/inet.h>
#include <array>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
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

// POSIX leaves it to the program to declare this variable. Spawn copies it to build the
// environment of a child.
extern char** environ;

namespace tarvo::mailer {
namespace {

namespace fs = std::filesystem;
using ::tarvo::testing::ReadTextFile;
using ::tarvo::testing::SqlText;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

// Shared by both sides: the report service is started with it, and the programs under test get it
// through TARVO_SERVICE_PASSWORD. If the two differed, the service could not be used.
constexpr char kPassword[] = "mailer-test-service-secret";
constexpr char kFileUser[] = "files";
// Also searched for in the output of the runs, so it must be a text that cannot turn up there by
// chance.
constexpr char kFilePassword[] = "s3cret-attachment-pw";

// A final line feed adds no empty entry: "a\nb\n" gives two lines and an empty text gives none.
// The tests rely on this when they count the lines a run printed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A minimal SMTP receiver on 127.0.0.1: greets, accepts EHLO/HELO, MAIL,
// RCPT, DATA (dot-unstuffed), RSET, NOOP and QUIT, and keeps every message.
// Scripted for faults: a reply can replace its own for any command line (and
// for "." at the end of the data), EHLO can advertise extensions, and QUIT
// can be left without a reply.
class SmtpReceiver {
 public:
  // The reply for a command line, or "" for the receiver's own.
  using Script = std::function<std::string(const std::string& line)>;
  // The setters lock because the test changes the behaviour while the receiver's thread may be
  // reading it. Session looks at the script again for every line, so a new one works at once, even
  // within a connection.
  void SetScript(Script script) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = std::move(script);
  }
  // Each entry becomes one line of the next EHLO reply, for example "SIZE 3000".
  void SetExtensions(std::vector<std::string> lines) {
    std::lock_guard<std::mutex> lock(mutex_);
    extensions_ = std::move(lines);
  }
  void SetHangAtQuit(bool hang) {
    std::lock_guard<std::mutex> lock(mutex_);
    hang_at_quit_ = hang;
  }

  // The sender and the recipients hold what followed the colon, so they keep their angle brackets.
  // The data has CR LF line ends and its doubled leading dots are undone.
  struct Message {
    std::string from;
    std::vector<std::string> recipients;
    std::string data;
  };

  SmtpReceiver() {
    // Closed on exec, so the programs that the tests spawn do not inherit the listening socket.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is 0, so bind picks a free one and getsockname reads back which.
    // Tests running side by side therefore do not collide.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      // Thrown before the thread exists, so no running thread is left behind in a half-built
      // object.
      throw std::runtime_error("the SMTP receiver cannot listen");
    }
    port_ = ntohs(a.sin_port);
    // Started in the constructor's body, when all members are initialised, including the mutex and
    // the lists declared after thread_. The socket listens already, so a client may connect as
    // soon as the constructor returns.
    thread_ = std::thread([this] { Serve(); });
  }
  ~SmtpReceiver() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // The thread uses the mutex and the lists, so it has to be over before they are destroyed.
    thread_.join();
  }
  int port() const { return port_; }
  // Returns a copy made under the lock, so a test can walk through it while the receiver goes on
  // collecting.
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
  // Serves one connection at a time; a second client waits in the listen queue until the first
  // session is over. A failing accept ends the loop and with it the thread.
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
      // The buffer belongs to the session and outlives the call. When one read brings
      // "RSET\r\nQUIT\r\n", the first call returns RSET and the next finds QUIT without reading
      // again.
      const auto end = buffer->find("\r\n");
      if (end != std::string::npos) {
        *line = buffer->substr(0, end);
        buffer->erase(0, end + 2);
        return true;
      }
      char chunk[4096];
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      // 0 means that the client closed the connection and a negative value is an error. A line
      // that was begun but not finished is dropped in both cases.
      if (n <= 0) return false;
      buffer->append(chunk, static_cast<std::size_t>(n));
    }
  }
  std::string Scripted(const std::string& line) {
    // The script is copied under the lock but runs without it. A script may take long, as the one
    // that stops the report service, and could not call a method of the receiver if the mutex were
    // held.
    Script script;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      script = script_;
    }
    // With no script set, the empty text makes Session use its own reply.
    return script ? script(line) : std::string();
  }
  // Holds one conversation. For each command line the script is asked first, and the built-in
  // replies apply when it returns an empty text.
  void Session(int fd) {
    std::string buffer, line;
    Message current;
    Send(fd, "220 127.0.0.1 test receiver\r\n");
    while (ReadLine(fd, &buffer, &line)) {
      bool hang = false;
      std::vector<std::string> extensions;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The line is logged in the same locked step that reads the settings, and before any
        // reply. A test that sees a command here therefore knows that it arrived, not that it was
        // answered.
        commands_.push_back(line);
        hang = hang_at_quit_;
        extensions = extensions_;
      }
      // Four letters are enough to tell the commands apart, and upper case makes "quit" and "QUIT"
      // the same. The log and the script still get the line as it was sent.
      std::string verb = line.substr(0, 4);
      std::transform(verb.begin(), verb.end(), verb.begin(), ::toupper);
      // A scripted reply skips the built-in handling altogether. A recipient refused this way is
      // thus never added to the message, and a scripted MAIL reply does not start a new one.
      if (const std::string reply = Scripted(line); !reply.empty()) {
        Send(fd, reply + "\r\n");
        // A reply beginning with 3 tells the client to send the mail text. It must be read up to
        // the lone dot here, or its lines would be taken for commands.
        if (verb == "DATA" && reply[0] == '3') {
          while (ReadLine(fd, &buffer, &line) && line != ".") {
          }
          Send(fd, "250 dropped\r\n");
        }
        continue;
      }
      if (verb == "EHLO") {
        Send(fd, (extensions.empty() ? std::string("250 127.0.0.1") : ExtensionReply(extensions)) +
                     "\r\n");
      } else if (verb == "HELO") {
        Send(fd, "250 127.0.0.1\r\n");
      } else if (verb == "MAIL") {
        // A new message replaces the one before, so recipients of an earlier mail on the same
        // connection do not carry over. "MAIL FROM:<a@b>" leaves "<a@b>".
        current = Message{line.substr(line.find(':') + 1), {}, {}};
        Send(fd, "250 OK\r\n");
      } else if (verb == "RCPT") {
        current.recipients.push_back(line.substr(line.find(':') + 1));
        Send(fd, "250 OK\r\n");
      } else if (verb == "DATA") {
        Send(fd, "354 go ahead\r\n");
        // The test for the lone dot comes before the unstuffing. A text line "." travels as ".."
        // and therefore does not end the mail.
        while (ReadLine(fd, &buffer, &line) && line != ".") {
          // SMTP doubles a dot at the start of a text line; one is removed again, so "..x" is
          // stored as ".x".
          if (line.rfind("..", 0) == 0) line.erase(0, 1);
          current.data += line + "\r\n";
        }
        // The script gets a second say with "." once the whole text is in. A reply that does not
        // begin with 2 is sent as a refusal, and the message is not kept.
        const std::string end = Scripted(".");
        if (!end.empty() && end[0] != '2') {
          Send(fd, end + "\r\n");
          continue;
        }
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // Stored before the reply goes out. Once the client knows that its mail was accepted,
          // messages() already shows it.
          messages_.push_back(current);
        }
        Send(fd, (end.empty() ? std::string("250 queued") : end) + "\r\n");
      } else if (verb == "QUIT" && hang) {
        // No reply: the client waits until it is killed.
        while (ReadLine(fd, &buffer, &line)) {
        }
        return;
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

  static std::string ExtensionReply(const std::vector<std::string>& extensions) {
    std::string reply = "250-127.0.0.1";
    for (std::size_t i = 0; i < extensions.size(); ++i) {
      reply += std::string("\r\n250") + (i + 1 == extensions.size() ? " " : "-") + extensions[i];
    }
    return reply;
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  Script script_;
  std::vector<std::string> extensions_;
  bool hang_at_quit_ = false;
  std::vector<Message> messages_;
  std::vector<std::string> commands_;
};

// Attachments over HTTP behind a basic-auth login, on 127.0.0.1.
class FileServer {
 public:
  // The header expected from a client is worked out once here and then compared as text with each
  // request.
  explicit FileServer(std::map<std::string, std::string> files) : files_(std::move(files)) {
    std::string credentials = std::string(kFileUser) + ":" + kFilePassword;
    // The length that libsodium gives includes the closing NUL byte.
    std::string b64(sodium_base64_encoded_len(credentials.size(), sodium_base64_VARIANT_ORIGINAL),
                    '\0');
    sodium_bin2base64(b64.data(), b64.size(),
                      reinterpret_cast<const unsigned char*>(credentials.data()),
                      credentials.size(), sodium_base64_VARIANT_ORIGINAL);
    // Drops that NUL. Left in the string it would become part of expected_, and no request header
    // could match it.
    b64.pop_back();
    expected_ = "Basic " + b64;
    server_.Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      // A missing login and a wrong one get the same 401 with a challenge for basic
      // authentication.
      if (req.get_header_value("Authorization") != expected_) {
        res.status = 401;
        res.set_header("WWW-Authenticate", "Basic realm=\"files\"");
        return;
      }
      // The first group of the pattern, that is, everything in the path after /files/.
      const auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    // Bound here and not in the thread, so that the port is known when the constructor returns and
    // Url can be used at once.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FileServer() {
    // stop makes the listening call in the thread return; without it the join would wait for ever.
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

// What Wait returns: the exit status and the complete output of a finished program.
struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// The calls build on each other. SetUp makes the installation and registers the component,
// StartService brings up the report service, and Configure needs the URL of that service. After
// that Mail, MailToOutbox or Spawn can run the program.
class MailerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // libsodium answers 0 the first time and 1 when it is already initialised, as for a later test
    // in the same process; just a negative value is a failure.
    ASSERT_GE(sodium_init(), 0);
    root_ = std::make_unique<tarvo::testing::TempDir>("mailer-e2e");
    const fs::path& r = root_->path();
    install_ = r / "install";
    for (const char* d : {"install/log", "install/bin", "install/models", "reports", "outbox",
                          "files", "config", "tmp"}) {
      fs::create_directories(r / d);
    }
    // The model stays in the installation under its own name, and each Configure makes a fresh
    // working database from it.
    fs::copy_file(TARVO_MODEL_DB, install_ / "tarvo_Excel_Report_Model.mdb");
    // Links and not copies: the programs come from the build tree but are found under the names
    // expected in an installation.
    fs::create_symlink(TARVO_SHEET_HOST, install_ / "bin/tarvo_sheet_host");
    fs::create_symlink(TARVO_ADDIN, install_ / "Model_Report_Mail.xla");
    for (const char* m : {"SALES_MONTHLY.xml", "STOCK_LEVEL.xml"}) {
      fs::copy_file(fs::path(MODELS_DIR) / m, install_ / "models" / m);
    }
    // Registry, configuration and temporary files are all led into the scratch folder, so a run
    // leaves the user's own untouched. This must come before the registration below, which writes
    // the registry file "classes" there.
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
    // The demonstration data supplies the jobs 101 to 104 that the tests speak of.
    tarvo::testing::ReportServiceOptions options;
    options.demo = true;
    options.password = kPassword;
    service_ = std::make_unique<tarvo::testing::ReportServiceProcess>(std::move(options));
    // Started before the UPDATE below, which needs its URL with the port.
    files_ = std::make_unique<FileServer>(
        std::map<std::string, std::string>{{"instructions.pdf", "%PDF instructions\n"}});
    // The texts fix the sizes expected later: 17 bytes for this file and 24 for the CSV, line ends
    // included.
    std::ofstream(root_->File("files/count-sheet.pdf")) << "%PDF count sheet\n";
    std::ofstream(root_->File("files/suppliers.csv")) << "SUPPLIER,PHONE\nAcme,555\n";
    // The SQL itself puts each URL together. The folder URL ends in a slash and || appends the
    // file name, giving ".../files/suppliers.csv". The one file that needs a login is left out
    // here and gets its own UPDATE.
    service_->Execute(
        "UPDATE Excel_Param_Attach_Buffer SET URL = " +
        SqlText("file://" + root_->File("files/").string()) +
        " || DISP_FILE_NAME WHERE DISP_FILE_NAME <> 'instructions.pdf';"
        "UPDATE Excel_Param_Attach_Buffer SET URL = " +
        SqlText(files_->Url("instructions.pdf")) + ", ATTACHUSER = " + SqlText(kFileUser) +
        ", ATTACHPWD = " + SqlText(kFilePassword) + " WHERE DISP_FILE_NAME = 'instructions.pdf';");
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
    // An override replaces a default or adds a setting that the defaults lack, such as MAIL_TLS.
    for (auto& [k, v] : overrides) settings[k] = v;
    const fs::path db = install_ / "tarvo_Excel_Report.mdb";
    // copy_file fails when its target exists, so the database of an earlier call has to go first.
    fs::remove(db);
    fs::copy_file(install_ / "tarvo_Excel_Report_Model.mdb", db);
    // All settings and the endpoint go in as one transaction, so a run cannot meet a half-written
    // configuration.
    std::string sql = "BEGIN;";
    for (const auto& [k, v] : settings) {
      // The model database may hold a value for the same code already; OR REPLACE puts the test's
      // value in its place.
      sql += "INSERT OR REPLACE INTO Excel_Settings (Setting_Code, Setting_Value) VALUES (" + SqlText(k) + ", " +
             SqlText(v) + ");";
    }
    // This PK_NO is the "endpoint 1" of the program's output, the 1 in file names such as
    // 1_101.eml, and the key in the delivery record.
    sql += "INSERT INTO Excel_WSDL (PK_NO, WSDL, CHAR_SET) VALUES (1, " + SqlText(service_->url()) +
           ", 'ENGLISH');COMMIT;";
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    char* message = nullptr;
    const int rc = sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &message);
    // The text belongs to SQLite and is freed on the next line, so it is copied first. On success
    // the pointer is null.
    const std::string why = message != nullptr ? message : "";
    sqlite3_free(message);
    sqlite3_close(handle);
    // Checked after the handle is closed, so a failure here leaves no open database behind.
    ASSERT_EQ(rc, SQLITE_OK) << why;
  }

  // Starts a program with the test's environment; its output goes to files.
  pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      // Entries that the test sets itself are left out of the inherited ones, because with two
      // entries of one name it is unclear which a program reads. The "=" keeps TMP from matching
      // TMPDIR.
      const bool replaced = std::any_of(env_.begin(), env_.end(), [&](const std::string& o) {
        return o.rfind(name + "=", 0) == 0;
      });
      if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), env_.begin(), env_.end());
    // execve wants arrays of char pointers that end with a null pointer. The pointers lead into
    // args and env, so neither may change between here and the fork.
    std::vector<char*> argv, envp;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Both files are emptied for each program, so they hold the output of the latest one alone.
      // Two spawned programs must not run at the same time.
      const int o = ::open(OutFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int e = ::open(ErrFile().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(o, 1);
      ::dup2(e, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    // The caller has to pass the process to Wait, which collects it.
    return pid;
  }
  fs::path OutFile() const { return root_->File("run.out"); }
  fs::path ErrFile() const { return root_->File("run.err"); }

  // Waits for a spawned program (killing it after 120 s) and collects its output.
  RunResult Wait(pid_t pid) {
    RunResult result;
    int status = 0;
    // The steady clock is not affected when the system time is set during the test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // With WNOHANG waitpid returns 0 while the child still runs, so the loop can look at the
    // deadline every 20 ms.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The shell's convention: a program killed by SIGKILL gives 128 + 9 = 137. A program that
    // could not be started gives 127.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Read after the program has ended, when nothing more can be added to the files.
    result.out = ReadTextFile(OutFile());
    result.err = ReadTextFile(ErrFile());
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
    // This is a run of its own and overwrites the output files. A result returned earlier is not
    // affected, as it holds its text itself.
    const RunResult r = Run({TARVO_TEST_PYTHON, READ_EML_SCRIPT, file.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    return Lines(r.out);
  }

  // The names in the outbox, sorted because a directory is listed in no fixed order.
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
    // In the order in which the outcomes were recorded, so a job that was deferred and then mailed
    // appears twice, in that order.
    for (const auto& r :
         service_->Query("SELECT PK_NO, OUTCOME FROM Excel_Mail_History ORDER BY HIST_NO")) {
      rows.push_back(r[0] + " " + r[1]);
    }
    return rows;
  }

  // The delivery record, and a record that starts the endpoint's queue after `position`.
  std::string Record() { return ReadTextFile(install_ / "tarvo_excel_mail.record"); }
  // Every retry time, in the record and at the service, set to 0 (due).
  void MakeRetriesDue() {
    // The service keeps retry times as well as the record, so both are changed; a time left in the
    // future on either side could hold the job back.
    service_->Execute("UPDATE Excel_Param_Mas_Buffer SET RETRY_AT = 0");
    std::istringstream in(Record());
    std::string out;
    for (std::string line; std::getline(in, line);) {
      // Just the lines of deferred jobs carry a retry time; the others are copied as they are.
      if (line.rfind("D\t", 0) == 0) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        // The fields of a D line are the mark, key, URL, job, first failure, tries, retry time and
        // reason, so index 6 is the retry time. A tab inside the reason is written as an escape
        // and does not disturb the split.
        f[6] = "0";
        line.clear();
        for (std::size_t i = 0; i < f.size(); ++i) line += (i ? "\t" : "") + f[i];
      }
      out += line + "\n";
    }
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the next run reads it.
    std::ofstream(install_ / "tarvo_excel_mail.record", std::ios::trunc) << out;
  }
  // Writes a new record and forgets all entries of the old one. "101" makes job 102 the next one;
  // an empty position leaves just the header, and the queue starts from its beginning.
  void StartRecordAt(const std::string& position) {
    std::ofstream(install_ / "tarvo_excel_mail.record", std::ios::trunc)
        << "tarvo_excel_mail delivery record 1\n"
        << (position.empty() ? "" : "P\t1\t" + service_->url() + "\t" + position + "\n");
  }

  // Declared first and so destroyed last: the servers declared below stop before the scratch
  // folder is removed.
  std::unique_ptr<tarvo::testing::TempDir> root_;
  fs::path install_;
  std::vector<std::string> env_;
  std::unique_ptr<tarvo::testing::ReportServiceProcess> service_;
  std::unique_ptr<FileServer> files_;
};

// The lines that the reader script prints for the mail of job 101, without its attachment. The
// script prints a line end inside the body as a backslash and an n, hence the doubled backslashes.
const std::vector<std::string> kMail101 = {
    "header From: reports@example.com",
    "header To: alice.martin@example.com",
    "header Subject: Monthly sales report",
    "body: Dear Alice,\\n\\nPlease find the monthly sales report attached.\\n\\nReport mail "
    "service",
};
// The complete reading of the mail of job 102. Its attachments have fixed contents, so the outbox
// and the SMTP test can both compare the whole mail.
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

// Follows the jobs through three passes on one installation: all four demonstration jobs, then an
// old job that turns up again, then a new one.
TEST_F(MailerTest, OnePassMailsEveryDemoJobIntoTheOutboxAndASecondPassSendsNothing) {
  StartService();
  Configure();
  const RunResult first = MailToOutbox();
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  const std::vector<std::string> lines = Lines(first.out);
  // One line for each job, in the order of the keys, so the index picks the job.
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
  // The login was used to fetch an attachment of job 102, yet its password must show neither in
  // the log lines nor among the errors.
  EXPECT_THAT(first.err, Not(HasSubstr(kFilePassword)));
  EXPECT_THAT(first.out, Not(HasSubstr(kFilePassword)));

  // A file is named after the endpoint and the job. Job 104 wants no mail and so has no file.
  ASSERT_THAT(Outbox(), ElementsAre("1_101.eml", "1_102.eml", "1_103.eml"));
  // Job 101: its report attached under the report's name, a real workbook.
  std::vector<std::string> m101 = ReadMail(root_->File("outbox/1_101.eml"));
  ASSERT_EQ(m101.size(), 5u) << ::testing::PrintToString(m101);
  // The first four lines are compared exactly. The fifth describes the workbook made during the
  // run and is checked in parts.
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
  // Finished jobs leave the service's queue, job 104 among them although no mail was sent for it.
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
  // The semicolon of the job's field has become the comma that a mail header needs.
  EXPECT_THAT(m105, Contains("header To: Eve Example <eve@example.com>, frank@example.com"));
  EXPECT_THAT(m105, Contains("header Subject: Grüße"));
  EXPECT_THAT(Record(), HasSubstr("P\t1\t" + service_->url() + "\t105\n"));
}

// Sends the same demonstration jobs as the outbox test, but over SMTP, so that the envelope can be
// compared with the message.
TEST_F(MailerTest, DeliversBySmtpToALoopbackReceiver) {
  StartService();
  SmtpReceiver receiver;
  // The receiver has to exist first, because it picks its own port.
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
  // The order of the RCPT commands does not matter here, just who gets the mail.
  EXPECT_THAT(messages[1].recipients,
              UnorderedElementsAre("<bernard.dupont@example.com>", "<stock@example.com>"));
  // The blind copy goes to the envelope only, never into the message.
  EXPECT_THAT(messages[2].recipients,
              UnorderedElementsAre("<c.nguyen@example.com>", "<audit@example.com>"));
  EXPECT_THAT(messages[2].data, Not(HasSubstr("Bcc:")));
  // The text as received goes through the same reader as the outbox files and must give the same
  // lines, so both ways of delivery carry the same mail.
  const fs::path received = root_->File("received.eml");
  std::ofstream(received, std::ios::binary) << messages[1].data;
  EXPECT_EQ(ReadMail(received), kMail102);
  EXPECT_THAT(History(), ElementsAre("101 MAILED", "102 MAILED", "103 MAILED", "104 MAILED"));
}

TEST_F(MailerTest, ASmtpLoginIsNeverSentWithoutTls) {
  StartService();
  SmtpReceiver receiver;  // offers no STARTTLS
  // MAIL_NEED_CHECK Y asks for a login. MAIL_TLS is not set, and still TLS is required, as the
  // reason below says.
  Configure({{"MAIL_SMTP_PORT", std::to_string(receiver.port())},
             {"MAIL_NEED_CHECK", "Y"},
             {"MAIL_USER", "mailer"},
             {"MAIL_PASSWORD", "smtp-pw-xyz"}});
  const RunResult run = Mail({});
  // A job that fails for the time being does not make the pass fail, so the exit status is 0.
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
  // The log holds each command line that arrived. It must show that the client stopped before the
  // login and before the first mail.
  for (const std::string& c : receiver.commands()) {
    EXPECT_THAT(c, Not(HasSubstr("AUTH")));
    EXPECT_THAT(c, Not(HasSubstr("MAIL FROM")));
  }
  EXPECT_THAT(run.out + run.err, Not(HasSubstr("smtp-pw-xyz")));
  // The service holds the retry times (deferred, still queued).
  EXPECT_THAT(History(), ElementsAre("101 DEFERRED", "102 DEFERRED", "103 DEFERRED", "104 MAILED"));
}

// Nothing listens at the port, so each connection is refused. The three passes show the first
// failure, the waiting time and the second failure.
TEST_F(MailerTest, AnUnreachableServerIsATemporaryFailureTriedAgainWhenDue) {
  StartService();
  const tarvo::testing::RefusingLoopbackPort refusing;
  const int port = refusing.port();
  Configure({{"MAIL_SMTP_PORT", std::to_string(port)}});
  const std::string smtp = "smtp://127.0.0.1:" + std::to_string(port) +
                           ": the SMTP server 127.0.0.1:" + std::to_string(port) +
                           " cannot be reached: Connection refused";

  // The option sets the first delay. Try 1 waits 30 s and try 2 waits 1 min, so the delay doubles,
  // as the last pass below shows.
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
  // Jobs 101 to 103 stay in the queue; job 104 needed no server and is done.
  EXPECT_EQ(service_->QueryValue("SELECT count(*) FROM Excel_Param_Mas_Buffer"), "3");
  EXPECT_THAT(Record(), HasSubstr("D\t1\t" + service_->url() + "\t101\t"));

  // Before the retry time nothing is tried; after it (the retry times in the
  // record moved to the past), with a growing delay.
  const RunResult early = Mail({"--retry-delay", "30"});
  // No output at all: a job that is not due is passed over without a line.
  EXPECT_EQ(early.out, "");
  MakeRetriesDue();
  const RunResult second = Mail({"--retry-delay", "30"});
  EXPECT_THAT(Lines(second.out),
              ElementsAre(HasSubstr("job 101: failed for the time being (try 2), tried again in 1 min"),
                          HasSubstr("job 102: failed for the time being (try 2)"),
                          HasSubstr("job 103: failed for the time being (try 2)")));
}

// Each case breaks job 102 in one way, runs a pass, checks what is said on standard output, in the
// history and in the record, and mends the job again.
TEST_F(MailerTest, AJobWhoseMailCannotBeBuiltIsReportedWithTheReason) {
  StartService();
  Configure();
  const std::string count_sheet = SqlText("file://" + root_->File("files/count-sheet.pdf").string());
  // A file the service can read but a job must not mail out, three ways to name it.
  std::ofstream(root_->File("private.txt")) << "private";
  // The link lies inside the allowed folder but leads to a file outside it, so looking at the path
  // in the URL alone would let it through.
  fs::create_symlink(root_->File("private.txt"), root_->File("files/private-link.txt"));
  const std::string outside = SqlText("file://" + root_->File("private.txt").string());
  // This path begins with the allowed folder's name and leaves it by "..", so comparing the
  // beginning of the text would not be enough to refuse it.
  const std::string dotdot = SqlText("file://" + root_->File("files/../private.txt").string());
  const std::string link = SqlText("file://" + root_->File("files/private-link.txt").string());
  struct Case {
    const char* name;
    std::string sql;      // breaks job 102
    std::string restore;  // mends it again
    const char* reason;   // on stdout and in the service's history
    // Set for the two cases that trying again cannot mend. The default lets the other rows leave
    // it out.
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
       std::string("UPDATE Excel_Param_Attach_Buffer SET ATTACHPWD = ") + SqlText(kFilePassword) +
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
    // A case that ended in a deferral has left a retry time at the service, which would keep the
    // next case from being tried.
    service_->Execute("UPDATE Excel_Param_Mas_Buffer SET RETRY_AT = 0");
    service_->Execute(c.sql);
    const RunResult run = MailToOutbox();
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(Lines(run.out).empty());
    // Job 102 comes first in each pass because the record starts after 101. Lines of later jobs
    // may follow and are not looked at.
    EXPECT_THAT(Lines(run.out)[0],
                AllOf(HasSubstr(c.permanent ? "endpoint 1 job 102: failed, given up: "
                                            : "endpoint 1 job 102: failed for the time being (try "
                                              "1), tried again in 1 min: "),
                      HasSubstr(c.reason)));
    // Each case adds a row to the history of job 102; the highest HIST_NO is the one of this pass.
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
    // A job given up is kept as a G line, a deferred one as a D line.
    EXPECT_THAT(Record(), HasSubstr((c.permanent ? "G\t1\t" : "D\t1\t") + service_->url() +
                                    "\t102\t"));
    // Without this the next case would meet two faults and might report the wrong one.
    service_->Execute(c.restore);
  }
  // The service counts the failures; a deferral is no failure.
  EXPECT_EQ(service_->QueryValue("SELECT FAIL_COUNT FROM Excel_Param_Mas_Buffer WHERE PK_NO = 102"),
            "2");
  EXPECT_EQ(service_->QueryValue("SELECT count(*) FROM Excel_Mail_History WHERE PK_NO = 102 AND "
                                 "OUTCOME = 'DEFERRED'"),
            "5");
}

// Two failures of different reach: a missing report holds up its own job alone, a missing service
// holds up the whole endpoint.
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
  // Unlike a failed job, an endpoint that could not be worked shows in the exit status.
  EXPECT_EQ(down.status, 1) << down.err;
  EXPECT_EQ(down.out, "");
  // Nobody can tell whether it leases jobs, so it is not worked alone either.
  EXPECT_THAT(down.err, HasSubstr("tarvo_excel_mail: endpoint 1 (" + url +
                                  "): the service cannot be asked whether it leases jobs: "));
  EXPECT_THAT(down.err, HasSubstr("A connection with the server could not be established; the "
                                  "endpoint is left for the next pass"));
  EXPECT_THAT(down.err, Not(HasSubstr("works alone")));
  // The deferral of the first pass is still in the record, so a pass without the service does not
  // lose it.
  EXPECT_THAT(Record(), HasSubstr("D\t1\t" + url + "\t101\t"));
}

// Runs the program as a service, without --once, and reads its output file while it is still being
// written.
TEST_F(MailerTest, WithoutOnceItRunsAPassEveryIntervalUntilSigterm) {
  StartService();
  Configure({{"MAIL_INTERVAL", "1"}});
  const pid_t pid =
      Spawn({TARVO_EXCEL_MAIL, "--install", install_.string(), "--outbox",
             root_->File("outbox").string(), "--file-root", root_->File("files").string()});
  // Looks at the output every 50 ms until the text is there, and gives up after 60 s. The last
  // look decides, so a text that arrives at the very end still counts.
  auto wait_for = [&](const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (ReadTextFile(OutFile()).find(text) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return ReadTextFile(OutFile()).find(text) != std::string::npos;
  };
  // Job 104 is the last of the demonstration jobs, so its line shows that the first pass has gone
  // through the queue.
  ASSERT_TRUE(wait_for("job 104:")) << ReadTextFile(OutFile()) << ReadTextFile(ErrFile());
  // A job queued later is taken by a later pass.
  service_->Execute(
      "INSERT INTO Excel_Param_Mas_Buffer (PK_NO, MAIL_TO, MSG_SUBJECT) VALUES (106, "
      "'late@example.com', 'later');");
  EXPECT_TRUE(wait_for("job 106: mailed")) << ReadTextFile(OutFile()) << ReadTextFile(ErrFile());
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const RunResult run = Wait(pid);
  // The program handles SIGTERM and ends by itself; if the signal killed it, the status would be
  // 128 + 15 = 143.
  EXPECT_EQ(run.status, 0) << run.err;
  // Four demonstration jobs and job 106. The passes that found nothing to do printed nothing.
  EXPECT_EQ(Lines(run.out).size(), 5u) << run.out;
  EXPECT_THAT(History(),
              ElementsAre("101 MAILED", "102 MAILED", "103 MAILED", "104 MAILED", "106 MAILED"));
  // The stopped service let go of the installation.
  const RunResult again = MailToOutbox();
  EXPECT_EQ(again.status, 0) << again.err;
}

// Needs no report service: each case has to stop before the program works any job.
TEST_F(MailerTest, ClearErrorWhenTheComponentOrTheInstallationCannotBeUsed) {
  const fs::path not_a_library = root_->File("not-a-library.so");
  std::ofstream(not_a_library) << "text";
  struct Case {
    const char* name;
    // A "-" stands for the registry that SetUp made, while an empty text is a registry without any
    // class.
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
  // Read before the loop, which overwrites this file in each round.
  const std::string real_registry = ReadTextFile(root_->File("classes"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(root_->File("classes"), std::ios::trunc)
        << (c.registry == "-" ? real_registry : c.registry);
    std::vector<std::string> args = {TARVO_EXCEL_MAIL, "--once"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Each round opens the lock file, but just the last one takes the lock. A lock by flock
    // belongs to the opened file, so the program, which opens it anew, finds it taken.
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
    // A start that fails must not create a delivery record.
    EXPECT_FALSE(fs::exists(install_ / "tarvo_excel_mail.record"));
  }
}


// --- SMTP delivery against real and scripted servers ------------------------

// A self-signed certificate for 127.0.0.1, made with the openssl tool.
void MakeCertificate(const fs::path& cert, const fs::path& key) {
  // The address is given as subjectAltName because TLS clients look for an IP address there.
  // -nodes leaves the key without a passphrase, so the server can load it unattended.
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                              "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key.string() +
                              "' -out '" + cert.string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// Debian's aiosmtpd (smtp_server.py) on a free loopback port, with STARTTLS.
class RealSmtpServer {
 public:
  // With `login` ("user:password") it takes a login over TLS and wants one;
  // with "implicit" it speaks TLS from the start.
  RealSmtpServer(const fs::path& cert, const fs::path& key, fs::path folder,
                 const std::string& login = "")
      : RealSmtpServer(tarvo::testing::UnusedLoopbackPort(), cert, key, std::move(folder), login) {}
  int port() const { return process_.port(); }
  // The mails it accepted, in order.
  std::vector<nlohmann::json> Mails() const {
    // The server script leaves one .json file for each mail in the folder. Sorting by name gives
    // the order of arrival, so this relies on names that sort that way.
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder_)) {
      if (e.path().extension() == ".json") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<nlohmann::json> out;
    for (const fs::path& f : files) out.push_back(nlohmann::json::parse(ReadTextFile(f)));
    return out;
  }

 private:
  // The public constructor picks the port and hands it on, because the same number is needed
  // twice: in the command line of the server and for the process object.
  RealSmtpServer(int port, const fs::path& cert, const fs::path& key, fs::path folder,
                 const std::string& login)
      : folder_(std::move(folder)), process_(Command(port, cert, key, folder_, login), port) {}
  static std::vector<std::string> Command(int port, const fs::path& cert, const fs::path& key,
                                          const fs::path& folder, const std::string& login) {
    // Created before the server starts, so Mails can list the folder even when no mail has
    // arrived.
    fs::create_directories(folder);
    std::vector<std::string> argv = {TARVO_TEST_PYTHON, SMTP_SERVER_SCRIPT, std::to_string(port),
                                     cert.string(), key.string(), folder.string()};
    if (!login.empty()) argv.push_back(login);
    return argv;
  }

  // Must stay declared before process_, whose initialiser builds the command line from this
  // member.
  fs::path folder_;
  tarvo::testing::LoopbackServerProcess process_;
};

// Counts how often a part occurs, for messages that must appear exactly once. The search goes on
// one character after each hit, so overlapping hits count too.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

// Takes one self-signed certificate through three settings: refused under require, sent without
// TLS under try, and accepted once it is named as trusted.
TEST_F(MailerTest, StartTlsWithAnUntrustedCertificateUnderTryAndRequire) {
  StartService();
  const fs::path cert = root_->File("cert.pem"), key = root_->File("key.pem");
  MakeCertificate(cert, key);
  RealSmtpServer server(cert, key, root_->File("received"));
  const std::string port = std::to_string(server.port());
  // Job 102 needs no report, and job 104 wants no mail, so exactly one mail is expected from this
  // queue.
  service_->Execute("DELETE FROM Excel_Param_Mas_Buffer WHERE PK_NO NOT IN (102, 104)");

  // require: the certificate fails the check; nothing is sent.
  Configure({{"MAIL_SMTP_PORT", port}, {"MAIL_TLS", "require"}});
  const RunResult required = Mail({});
  ASSERT_EQ(required.status, 0) << required.err;
  EXPECT_THAT(Lines(required.out)[0],
              AllOf(HasSubstr("job 102: failed for the time being (try 1)"),
                    HasSubstr("the certificate of 127.0.0.1:" + port +
                              " failed the check: self-signed certificate")));
  EXPECT_TRUE(server.Mails().empty());

  // try: the mail goes in clear, said once on standard error.
  Configure({{"MAIL_SMTP_PORT", port}});
  MakeRetriesDue();
  const RunResult tried = Mail({});
  ASSERT_EQ(tried.status, 0) << tried.err;
  EXPECT_THAT(Lines(tried.out)[0], HasSubstr("job 102: mailed to 2 recipient(s)"));
  EXPECT_EQ(Count(tried.err, "failed the check: self-signed certificate; the mail is sent "
                             "without TLS (MAIL_TLS try)"),
            1u)
      << tried.err;
  ASSERT_EQ(server.Mails().size(), 1u);
  // The server notes for each mail whether it came over TLS.
  EXPECT_FALSE(server.Mails()[0]["tls"].get<bool>());

  // The certificate trusted through MAIL_TLS_CA_FILE: over TLS, with a login
  // allowed (require is then the only value).
  service_->Execute(
      "INSERT INTO Excel_Param_Mas_Buffer (PK_NO, MAIL_TO, MSG_SUBJECT) VALUES (110, "
      "'a@example.com', 'over TLS')");
  Configure({{"MAIL_SMTP_PORT", port}, {"MAIL_TLS", "require"},
             {"MAIL_TLS_CA_FILE", cert.string()}});
  const RunResult trusted = Mail({});
  // Jobs 102 and 104 are done, so the new job is the only line.
  EXPECT_THAT(Lines(trusted.out), ElementsAre(HasSubstr("job 110: mailed")));
  ASSERT_EQ(server.Mails().size(), 2u);
  EXPECT_TRUE(server.Mails()[1]["tls"].get<bool>());
  EXPECT_THAT(server.Mails()[1]["rcpt"].get<std::vector<std::string>>(), ElementsAre("a@example.com"));
}

// The server takes a login over TLS and wants one, so an accepted mail also proves that the login
// worked.
TEST_F(MailerTest, ALoginGoesOnlyOverTlsToAServerWhoseCertificatePassedTheCheck) {
  StartService();
  const fs::path cert = root_->File("cert.pem"), key = root_->File("key.pem");
  MakeCertificate(cert, key);
  RealSmtpServer server(cert, key, root_->File("received"), "mailer:smtp-pw-xyz");
  const std::string port = std::to_string(server.port());
  service_->Execute("DELETE FROM Excel_Param_Mas_Buffer WHERE PK_NO NOT IN (102, 103)");
  // Kept as a map because the second half uses the same settings with the CA file added. MAIL_TLS
  // is not set: with a login, TLS is required without it.
  const std::map<std::string, std::string> login = {{"MAIL_SMTP_PORT", port},
                                                    {"MAIL_NEED_CHECK", "Y"},
                                                    {"MAIL_USER", "mailer"},
                                                    {"MAIL_PASSWORD", "smtp-pw-xyz"}};
  // The certificate fails the check: no login is sent, nothing goes.
  Configure(login);
  const RunResult unchecked = Mail({});
  EXPECT_THAT(Lines(unchecked.out)[0], AllOf(HasSubstr("job 102: failed for the time being"),
                                             HasSubstr("failed the check: self-signed certificate")));
  EXPECT_TRUE(server.Mails().empty());
  // Trusted: logged in over TLS, mailed.
  auto trusted = login;
  // With a self-signed certificate, the certificate is its own CA, so the same file makes it
  // trusted.
  trusted["MAIL_TLS_CA_FILE"] = cert.string();
  Configure(trusted);
  MakeRetriesDue();
  const RunResult mailed = Mail({});
  EXPECT_THAT(Lines(mailed.out), ElementsAre(HasSubstr("job 102: mailed"), HasSubstr("job 103: mailed")));
  ASSERT_EQ(server.Mails().size(), 2u);
  // Checked on the first mail; both mails go to the same server with the same settings.
  EXPECT_TRUE(server.Mails()[0]["tls"].get<bool>());
  EXPECT_THAT(mailed.out + mailed.err, Not(HasSubstr("smtp-pw-xyz")));
}

TEST_F(MailerTest, AnSmtpsServerGetsTlsFromTheStart) {
  StartService();
  const fs::path cert = root_->File("cert.pem"), key = root_->File("key.pem");
  MakeCertificate(cert, key);
  // The word takes the place of a login and is passed to the server script as its last argument.
  RealSmtpServer server(cert, key, root_->File("received"), "implicit");
  service_->Execute("DELETE FROM Excel_Param_Mas_Buffer WHERE PK_NO <> 102");
  Configure({{"MAIL_SMTP_SERVER", "smtps://127.0.0.1"},
             {"MAIL_SMTP_PORT", std::to_string(server.port())},
             {"MAIL_TLS_CA_FILE", cert.string()}});
  const RunResult run = Mail({});
  EXPECT_THAT(Lines(run.out), ElementsAre(AllOf(HasSubstr("job 102: mailed"),
                                                HasSubstr(": smtps://127.0.0.1:" +
                                                          std::to_string(server.port())))))
      << run.err;
  ASSERT_EQ(server.Mails().size(), 1u);
  EXPECT_TRUE(server.Mails()[0]["tls"].get<bool>());
}

TEST_F(MailerTest, GreylistingIsTriedAgainAndAcceptedAtALaterPass) {
  StartService();
  SmtpReceiver receiver;
  // Filled by the script in the receiver's thread; the test itself does not read it.
  std::set<std::string> seen;
  receiver.SetScript([&](const std::string& line) -> std::string {
    // insert reports false for a line that was seen before. The first RCPT for an address thus
    // gets the 450, and later ones get the normal reply.
    if (line.rfind("RCPT", 0) != 0 || seen.insert(line).second == false) return "";
    // "RCPT TO:<" has 9 characters, and the closing bracket is the tenth to leave out. "RCPT
    // TO:<a@b>" has 13 characters, so 3 are taken from position 9: "a@b".
    return "450 4.2.0 <" + line.substr(9, line.size() - 10) + ">: Recipient address rejected: Greylisted";
  });
  Configure({{"MAIL_SMTP_PORT", std::to_string(receiver.port())}});
  service_->Execute("DELETE FROM Excel_Param_Mas_Buffer WHERE PK_NO <> 102");
  const RunResult first = Mail({});
  EXPECT_THAT(Lines(first.out),
              ElementsAre("endpoint 1 job 102: failed for the time being (try 1), tried again in 1 "
                          "min: smtp://127.0.0.1:" + std::to_string(receiver.port()) +
                          ": RCPT TO:<bernard.dupont@example.com>: 450 4.2.0 "
                          "<bernard.dupont@example.com>: Recipient address rejected: Greylisted"));
  EXPECT_TRUE(receiver.messages().empty());
  // Not due yet: not tried.
  EXPECT_EQ(Mail({}).out, "");
  MakeRetriesDue();
  const RunResult second = Mail({});
  // Both recipients are accepted now, which means that both RCPT lines were already sent in the
  // first pass.
  EXPECT_THAT(Lines(second.out), ElementsAre(HasSubstr("job 102: mailed to 2 recipient(s)")));
  EXPECT_EQ(receiver.messages().size(), 1u);
  EXPECT_THAT(History(), ElementsAre("102 DEFERRED", "102 MAILED"));
  EXPECT_THAT(service_->QueryValue("SELECT OUTCOME_MESSAGE FROM Excel_Mail_History ORDER BY HIST_NO LIMIT 1"),
              AllOf(HasSubstr("temporary failure, tried again in 1 min: "), HasSubstr("450 4.2.0")));
}

TEST_F(MailerTest, GarbageFromTheServerIsTemporaryAndJobTextCannotChangeTheDialogue) {
  StartService();
  SmtpReceiver receiver;
  bool garbage = true;
  // The script refers to the flag, so setting it to false below brings back the normal EHLO reply
  // without a new script.
  receiver.SetScript([&](const std::string& line) -> std::string {
    return garbage && line.rfind("EHLO", 0) == 0 ? std::string("hello \x01\xff there") : "";
  });
  Configure({{"MAIL_SMTP_PORT", std::to_string(receiver.port())}});
  // The body holds a lone dot, which would end the mail text if it were sent as it is, and then a
  // line that reads like a command. The subject tries the same with a line break.
  service_->Execute(
      "DELETE FROM Excel_Param_Mas_Buffer WHERE PK_NO <> 102;"
      "UPDATE Excel_Param_Mas_Buffer SET MSG_BODY = 'a' || char(13, 10) || '.' || char(13, 10) "
      "|| 'RCPT TO:<evil@example.com>' || char(13, 10) || '.x', MSG_SUBJECT = 'one' || char(13, "
      "10) || 'RCPT TO:<evil@example.com>'");
  const RunResult first = Mail({});
  // Bytes that cannot be printed appear as \x01 and \xff, so a strange reply cannot upset the log
  // line.
  EXPECT_THAT(Lines(first.out),
              ElementsAre("endpoint 1 job 102: failed for the time being (try 1), tried again in 1 "
                          "min: smtp://127.0.0.1:" + std::to_string(receiver.port()) +
                          ": EHLO: a reply that is not SMTP: \"hello \\x01\\xff there\""));
  garbage = false;
  MakeRetriesDue();
  const RunResult second = Mail({});
  EXPECT_THAT(Lines(second.out), ElementsAre(HasSubstr("job 102: mailed to 2 recipient(s)")));
  ASSERT_EQ(receiver.messages().size(), 1u);
  EXPECT_THAT(receiver.messages()[0].recipients,
              ElementsAre("<bernard.dupont@example.com>", "<stock@example.com>"));
  // The log leaves out the lines of the mail text. Had the lone dot ended the text early, the next
  // line would appear here as a command.
  for (const std::string& c : receiver.commands()) EXPECT_THAT(c, Not(HasSubstr("evil")));
  const fs::path file = root_->File("stuffed.eml");
  std::ofstream(file, std::ios::binary) << receiver.messages()[0].data;
  // The dots are back as the job wrote them, "." and ".x", so the stuffing by the sender and its
  // undoing by the receiver cancel out.
  EXPECT_THAT(ReadMail(file), Contains(HasSubstr("\\n\\na\\n.\\nRCPT TO:<evil@example.com>\\n.x\\n")));
}

TEST_F(MailerTest, OneRefusedRecipientOfThreeIsListedAndTheOthersGetTheMail) {
  StartService();
  SmtpReceiver receiver;
  // The comparison is with the whole line, so just this one address is refused and the others get
  // the receiver's own 250.
  receiver.SetScript([](const std::string& line) -> std::string {
    return line == "RCPT TO:<nobody@example.com>"
               ? "550 5.1.1 <nobody@example.com>: Recipient address rejected: User unknown"
               : "";
  });
  Configure({{"MAIL_SMTP_PORT", std::to_string(receiver.port())}});
  service_->Execute(
      "DELETE FROM Excel_Param_Mas_Buffer WHERE PK_NO <> 102;"
      "UPDATE Excel_Param_Mas_Buffer SET MAIL_CC = 'stock@example.com; nobody@example.com'");
  const RunResult run = Mail({});
  const std::string refused =
      "nobody@example.com: 550 5.1.1 <nobody@example.com>: Recipient address rejected: User "
      "unknown";
  // The job counts as mailed, with 2 of its 3 recipients, and the refused one is listed with the
  // server's reply.
  EXPECT_THAT(Lines(run.out), ElementsAre(AllOf(HasSubstr("job 102: mailed to 2 recipient(s)"),
                                                HasSubstr("(refused: " + refused + ")"))));
  ASSERT_EQ(receiver.messages().size(), 1u);
  EXPECT_THAT(receiver.messages()[0].recipients,
              ElementsAre("<bernard.dupont@example.com>", "<stock@example.com>"));
  EXPECT_EQ(service_->QueryValue("SELECT OUTCOME || ' ' || OUTCOME_MESSAGE FROM Excel_Mail_History"),
            "MAILED OK; not delivered to: " + refused);
}

TEST_F(MailerTest, AMailRefusedForItsSizeGoesAgainWithTheReportAsALink) {
  StartService();
  SmtpReceiver receiver;
  int mail_from = 0;
  receiver.SetScript([&](const std::string& line) -> std::string {
    // The count rises for MAIL FROM lines alone, since || does not look at the right side for any
    // other line. The 1st, 3rd and further odd ones are refused, the even ones go through.
    if (line.rfind("MAIL FROM", 0) != 0 || ++mail_from % 2 == 0) return "";
    return "552 5.3.4 Message size exceeds fixed limit";
  });
  service_->Execute("DELETE FROM Excel_Param_Mas_Buffer WHERE PK_NO <> 101");
  const std::string port = std::to_string(receiver.port());
  // Without MAIL_URL_PATH: a permanent failure with the size.
  Configure({{"MAIL_SMTP_PORT", port}});
  const RunResult refused = Mail({});
  EXPECT_THAT(Lines(refused.out),
              ElementsAre(AllOf(HasSubstr("job 101: failed, given up: the mail has "),
                                HasSubstr(" octets, more than the server takes (MAIL_URL_PATH is not "
                                          "set, so the report cannot go as a link): smtp://127.0.0.1:" +
                                          port + ": MAIL FROM:<reports@example.com>: 552 5.3.4 "
                                          "Message size exceeds fixed limit"))));
  EXPECT_THAT(History(), ElementsAre("101 FAILED"));
  EXPECT_TRUE(receiver.messages().empty());

  // With it: sent again at once, the report as a link.
  mail_from = 0;
  // The job was given up, and the record says so. An empty record lets it be tried again.
  StartRecordAt("");
  Configure({{"MAIL_SMTP_PORT", port}, {"MAIL_URL_PATH", "https://reports.example.com/files"}});
  const RunResult linked = Mail({});
  EXPECT_THAT(Lines(linked.out),
              ElementsAre(HasSubstr("job 101: mailed to 1 recipient(s) with 0 attachment(s) and 1 "
                                    "link(s)")))
      << linked.err;
  ASSERT_EQ(receiver.messages().size(), 1u);
  const fs::path file = root_->File("linked.eml");
  std::ofstream(file, std::ios::binary) << receiver.messages()[0].data;
  const std::vector<std::string> read = ReadMail(file);
  EXPECT_THAT(read, Contains(HasSubstr("Monthly sales by region.xlsx: "
                                       "https://reports.example.com/files/1_101.xlsx")));
  EXPECT_THAT(read, Not(Contains(HasSubstr("attachment "))));
  EXPECT_TRUE(fs::exists(root_->File("reports/1_101.xlsx")));  // the report stays

  // Above an advertised SIZE: not even offered, sent with the link at once.
  receiver.SetScript({});
  receiver.SetExtensions({"SIZE 3000"});
  // A new job with the report and the recipient of job 101, read from the history because job 101
  // has left the queue.
  service_->Execute(
      "INSERT INTO Excel_Param_Mas_Buffer (PK_NO, REPORT_CODE, MAIL_TO, MSG_SUBJECT) SELECT 111, "
      "REPORT_CODE, MAIL_TO, 'again' FROM Excel_Mail_History WHERE PK_NO = 101 LIMIT 1");
  const RunResult sized = Mail({});
  EXPECT_THAT(Lines(sized.out), ElementsAre(HasSubstr("job 111: mailed to 1 recipient(s) with 0 "
                                                      "attachment(s) and 1 link(s)")));
  EXPECT_EQ(receiver.messages().size(), 2u);
}

// Covers the gap between the server's acceptance and the report to the service. The local record
// must already hold the success, or the next run would mail the job again.
TEST_F(MailerTest, AKillAtTheMomentTheServerAcceptsSendsNoSecondMail) {
  StartService();
  SmtpReceiver receiver;
  // The mail is accepted before QUIT, so a missing reply to QUIT holds the program at just that
  // point.
  receiver.SetHangAtQuit(true);
  service_->Execute("DELETE FROM Excel_Param_Mas_Buffer WHERE PK_NO <> 102");
  Configure({{"MAIL_SMTP_PORT", std::to_string(receiver.port())}});
  const pid_t pid = Spawn({TARVO_EXCEL_MAIL, "--install", install_.string(), "--once",
                           "--file-root", root_->File("files").string()});
  // The receiver logs QUIT before it waits, so this turns true while the program hangs. The copy
  // in c is needed: begin and end must belong to the same list.
  auto quit_seen = [&] {
    const auto c = receiver.commands();
    return std::find(c.begin(), c.end(), "QUIT") != c.end();
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!quit_seen() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(quit_seen());
  ::kill(pid, SIGKILL);
  // The kill ended the program; an ordinary exit would mean that it got past the point that the
  // test is about.
  EXPECT_EQ(Wait(pid).status, 128 + SIGKILL);
  ASSERT_EQ(receiver.messages().size(), 1u);
  EXPECT_THAT(History(), IsEmpty());  // the service was never told

  // The connection of the killed program is closed, which ends the waiting session, and the
  // receiver can take the next client.
  receiver.SetHangAtQuit(false);
  const RunResult again = Mail({});
  EXPECT_THAT(Lines(again.out),
              ElementsAre("endpoint 1 job 102: mailed before; its success is recorded at the "
                          "service now"));
  // Still the one message: the second run told the service and sent nothing.
  EXPECT_EQ(receiver.messages().size(), 1u);
  EXPECT_THAT(History(), ElementsAre("102 MAILED"));
}

TEST_F(MailerTest, ASuccessTheStoppedServiceMissedIsRecordedOnceItIsBack) {
  StartService();
  SmtpReceiver receiver;
  service_->Execute("DELETE FROM Excel_Param_Mas_Buffer WHERE PK_NO <> 102");
  // Path and port are read while the process runs, because the restart below has to use the same
  // ones.
  const fs::path db = service_->db_path();
  const int service_port = service_->port();
  // The service stops while the server takes the mail.
  receiver.SetScript([&](const std::string& line) -> std::string {
    if (line != ".") return "";
    // Stopped from the receiver's thread before the mail is accepted, so the program is sure to
    // find no service when it wants to report the success.
    service_->Stop();
    return "250 2.0.0 queued";
  });
  Configure({{"MAIL_SMTP_PORT", std::to_string(receiver.port())}});
  const RunResult run = Mail({});
  EXPECT_THAT(Lines(run.out), ElementsAre(AllOf(HasSubstr("job 102: mailed"),
                                                HasSubstr("(the service did not record it; "
                                                          "reported again at the next pass)"))));
  ASSERT_EQ(receiver.messages().size(), 1u);
  receiver.SetScript({});
  // Back on the same database and port.
  const fs::path kept = root_->File("service.db");
  // SQLite can hold committed changes in the -wal file that are not in the main file yet, so the
  // companion files are copied along when they exist.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    if (fs::exists(db.string() + suffix)) fs::copy_file(db.string() + suffix, kept.string() + suffix);
  }
  tarvo::testing::ReportServiceOptions options;
  options.password = kPassword;
  // The same port keeps the URL the same. The settings and the record name the endpoint by that
  // URL, and Configure is not called again.
  options.extra_args = {"--db", kept.string(), "--port", std::to_string(service_port)};
  service_ = std::make_unique<tarvo::testing::ReportServiceProcess>(std::move(options));
  const RunResult back = Mail({});
  EXPECT_THAT(Lines(back.out), ElementsAre("endpoint 1 job 102: mailed before; its success is "
                                           "recorded at the service now"))
      << back.err;
  EXPECT_EQ(receiver.messages().size(), 1u);
  EXPECT_THAT(History(), ElementsAre("102 MAILED"));
}

TEST_F(MailerTest, SendmailGetsTheMailWithItsBccAndItsFailureIsTemporary) {
  StartService();
  service_->Execute("DELETE FROM Excel_Param_Mas_Buffer WHERE PK_NO <> 103");
  Configure();
  const fs::path stand_in = root_->File("sendmail");
  // The script notes its arguments and stores what it reads from standard input, so both can be
  // compared.
  std::ofstream(stand_in) << "#!/bin/sh\necho \"$@\" > '" << root_->File("args").string()
                          << "'\ncat > '" << root_->File("message.eml").string() << "'\n";
  fs::permissions(stand_in, fs::perms::owner_all);
  const RunResult run = Mail({"--sendmail", stand_in.string()});
  EXPECT_THAT(Lines(run.out), ElementsAre(HasSubstr("job 103: mailed to 2 recipient(s) with 2 "
                                                    "attachment(s), Message-ID <")));
  // With -t sendmail takes the recipients from the headers, so the Bcc header has to be in the
  // text that it gets. -oi keeps a line with a lone dot from ending the mail.
  EXPECT_EQ(ReadTextFile(root_->File("args")), "-t -oi\n");
  EXPECT_THAT(ReadMail(root_->File("message.eml")), Contains("header Bcc: audit@example.com"));

  service_->Execute(
      "INSERT INTO Excel_Param_Mas_Buffer (PK_NO, MAIL_TO, MSG_SUBJECT) VALUES (112, "
      "'a@example.com', 'x')");
  // Writing the file anew keeps its permissions, so it can still be run. The script reads all of
  // its input before it fails, so the reported error is the exit status and not a broken pipe.
  std::ofstream(stand_in, std::ios::trunc)
      << "#!/bin/sh\ncat > /dev/null\necho 'sendmail: cannot open the queue' >&2\nexit 75\n";
  const RunResult failed = Mail({"--sendmail", stand_in.string()});
  EXPECT_THAT(Lines(failed.out),
              ElementsAre("endpoint 1 job 112: failed for the time being (try 1), tried again in 1 "
                          "min: " + stand_in.string() +
                          " -t -oi exited with 75: sendmail: cannot open the queue"));
}

// Bad values found in the database stop a pass before any mail, and --set refuses them before they
// are stored.
TEST_F(MailerTest, BadTlsSettingsStopTheStartAndSetChecksWhatItStores) {
  StartService();
  const struct {
    std::map<std::string, std::string> settings;
    // The part of the message after the common beginning, which the loop puts in front of it.
    const char* message;
  } cases[] = {
      {{{"MAIL_TLS", "maybe"}}, "MAIL_TLS is 'maybe'; it takes none, try or require"},
      {{{"MAIL_TLS", "try"}, {"MAIL_NEED_CHECK", "Y"}},
       "MAIL_TLS is 'try', but with a login (MAIL_NEED_CHECK Y) it must be require"},
      {{{"MAIL_TLS_CA_FILE", "/nonexistent/ca.pem"}},
       "the CA file '/nonexistent/ca.pem' (MAIL_TLS_CA_FILE) cannot be read"},
      {{{"MAIL_TLS_VERIFY", "yes"}}, "MAIL_TLS_VERIFY is 'yes'; it takes Y or N"},
      {{{"MAIL_RETRY_HOURS", "0"}}, "MAIL_RETRY_HOURS is '0'; it takes a whole number of hours"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // Each call starts from a fresh database, so the bad value of one row does not reach the next.
    Configure(c.settings);
    const RunResult run = MailToOutbox();
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(std::string("the settings cannot be loaded: ") + c.message));
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(Outbox(), IsEmpty());
  }
  Configure();
  // The name of a setting may be given in small letters; it is reported and stored in capitals.
  const RunResult set = Mail({"--set", "MAIL_TLS=require", "--set", "mail_retry_hours=72"});
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(set.out, "tarvo_excel_mail: MAIL_TLS stored\ntarvo_excel_mail: MAIL_RETRY_HOURS stored\n");
  // Three different faults: a value that MAIL_TLS does not take, a setting that --set does not
  // accept, and an argument without "=".
  for (const char* bad : {"MAIL_TLS=sometimes", "MAIL_FROM=x@example.com", "MAIL_TLS"}) {
    SCOPED_TRACE(bad);
    const RunResult refused = Mail({"--set", bad});
    EXPECT_EQ(refused.status, 1);
    EXPECT_FALSE(refused.err.empty());
  }
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open((install_ / "tarvo_Excel_Report.mdb").c_str(), &handle), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  // The inner query sorts the rows so that the joined text has a known order, with
  // MAIL_RETRY_HOURS first. It also shows that the refused calls changed nothing.
  sqlite3_prepare_v2(handle,
                     "SELECT group_concat(Setting_Code || '=' || Setting_Value, ' ') FROM "
                     "(SELECT * FROM Excel_Settings WHERE Setting_Code IN ('MAIL_TLS', "
                     "'MAIL_RETRY_HOURS') ORDER BY Setting_Code)",
                     -1, &stmt, nullptr);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
               "MAIL_RETRY_HOURS=72 MAIL_TLS=require");
  // Finalized after the comparison, because the text belongs to the statement, and before the
  // close, which SQLite refuses while a statement is open.
  sqlite3_finalize(stmt);
  sqlite3_close(handle);
}

}  // namespace
}  // namespace tarvo::mailer
