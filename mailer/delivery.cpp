// SMTP, sendmail and pickup-folder delivery.
#include "delivery.h"

#include "atomic_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace tarvo::mailer {
namespace {

// Five digits at most keep std::stoi in Url() within range: "99999" converts and is then refused
// as above 65535.
bool IsDigits(const std::string& s) {
  return !s.empty() && s.size() <= 5 && s.find_first_not_of("0123456789") == std::string::npos;
}

// The bcc addresses are in here because SendSmtp is given its recipients through this list. An
// address listed twice is returned twice.
std::vector<std::string> Envelope(const MailMessage& mail) {
  std::vector<std::string> out;
  for (const auto* list : {&mail.to, &mail.cc, &mail.bcc}) {
    for (const Mailbox& m : *list) out.push_back(m.address);
  }
  return out;
}

DeliveryResult Temporary(std::string reason) {
  DeliveryResult r;
  r.kind = DeliveryResult::Kind::kTemporary;
  r.reason = std::move(reason);
  return r;
}

}  // namespace

base::Result<std::string> SmtpDelivery::Url(SmtpServer* out) const {
  std::string server = settings_.server;
  std::string scheme;
  for (const char* s : {"smtp://", "smtps://"}) {
    if (server.rfind(s, 0) == 0) {
      scheme = std::string(s, std::strlen(s) - 3);
      server = server.substr(std::strlen(s));
    }
  }
  while (!server.empty() && server.back() == '/') server.pop_back();
  if (server.empty())
    return base::Status::InvalidArgument("no SMTP server is set (MAIL_SMTP_SERVER)");
  if (server.find_first_of("/@ \t\r\n") != std::string::npos) {
    return base::Status::InvalidArgument("the SMTP server '" + server + "' is not a host name");
  }
  std::string port = settings_.port;
  if (!port.empty() && (!IsDigits(port) || std::stoi(port) == 0 || std::stoi(port) > 65535)) {
    return base::Status::InvalidArgument("the SMTP port '" + port +
                                         "' is not a port number (MAIL_SMTP_PORT)");
  }
  if (scheme.empty()) scheme = port == "465" ? "smtps" : "smtp";
  if (port.empty()) port = scheme == "smtps" ? "465" : "25";
  std::string host = server;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Filled only after all checks have passed, with the host without brackets: "[::1]" is handed
  // over as ::1 and gets its brackets back in the URL.
  if (out != nullptr) {
    out->host = host;
    out->port = std::stoi(port);
    out->implicit_tls = scheme == "smtps";
    out->tls = settings_.tls;
    out->verify = settings_.verify;
    out->ca_file = settings_.ca_file;
    out->login = settings_.need_login;
    out->user = settings_.user;
    out->password = settings_.password;
    out->connect_timeout_s = settings_.connect_timeout_s;
    out->timeout_s = settings_.timeout_s;
  }
  // A numeric IPv6 address needs brackets in a URL.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return scheme + "://" + host + ":" + port;
}

DeliveryResult SmtpDelivery::Deliver(const MailMessage& mail, const std::string& name,
                                     const std::function<void()>& accepted) {
  (void)name;
  SmtpServer server;
  const auto checked = Url(&server);
  // Wrong settings are permanent: another try with the same ones would fail in the same way.
  if (!checked) {
    DeliveryResult r;
    r.kind = DeliveryResult::Kind::kPermanent;
    r.reason = checked.status().message();
    return r;
  }
  const std::string& url = *checked;
  const std::string text = RenderMessage(mail, NewRenderOptions(mail, false));
  SmtpOutcome o = SendSmtp(server, mail.from.address, Envelope(mail), text, accepted);
  DeliveryResult r;
  r.kind = o.kind;
  r.where = url;
  r.reason = o.kind == DeliveryResult::Kind::kSent ? o.reason : url + ": " + o.reason;
  r.refused = std::move(o.refused);
  r.notes = std::move(o.notes);
  r.size = text.size();
  r.limit = o.size_limit;
  return r;
}

DeliveryResult SendmailDelivery::Deliver(const MailMessage& mail, const std::string& name,
                                         const std::function<void()>& accepted) {
  (void)name;
  const std::string text = RenderMessage(mail, NewRenderOptions(mail, true));
  // Without O_CLOEXEC the program would inherit the write end of its own standard input and never
  // see its end. The copies made by the adddup2 actions stay open over the exec.
  int in[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return Temporary("no pipe for " + program_ + ": " + std::strerror(errno));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return Temporary("no pipe for " + program_ + ": " + std::strerror(errno));
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  ::posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // -t makes the program take the recipients from the message headers, and -oi keeps a line with a
  // single dot from ending the message.
  std::vector<std::string> args = {program_, "-t", "-oi"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, program_.c_str(), &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(err[1]);
  if (rc != 0) {
    ::close(in[1]);
    ::close(err[0]);
    return Temporary(program_ + " cannot be started: " + std::strerror(rc));
  }
  // Write the message while reading what the program says.
  std::string said;
  // The input end is set not to block: a program that fills its error pipe before reading on would
  // otherwise wait for this process while this process waits for it.
  std::size_t done = 0;
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  bool writing = true;
  while (true) {
    // poll skips a negative descriptor, so once the text is written only the error pipe is
    // watched. The loop normally ends when the program closes that pipe, or after 300000 ms, five
    // minutes, without an event.
    pollfd p[2] = {{err[0], POLLIN, 0}, {writing ? in[1] : -1, POLLOUT, 0}};
    if (::poll(p, 2, 300000) <= 0) break;
    if (p[0].revents != 0) {
      char buf[4096];
      const ssize_t n = ::read(err[0], buf, sizeof buf);
      if (n <= 0) break;
      // Beyond the cap the output is still read, so that the program does not stall on a full
      // pipe, but dropped.
      if (said.size() < 4000) said.append(buf, static_cast<std::size_t>(n));
    }
    if (writing && p[1].revents != 0) {
      const ssize_t n = ::write(in[1], text.data() + done, text.size() - done);
      if (n > 0) done += static_cast<std::size_t>(n);
      if (n < 0 && errno != EAGAIN) done = text.size();  // the program stopped reading
      // Closing the pipe is what tells the program that the message is complete.
      if (done == text.size()) {
        ::close(in[1]);
        writing = false;
      }
    }
  }
  if (writing) ::close(in[1]);
  ::close(err[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  for (char& c : said) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  while (!said.empty() && said.back() == ' ') said.pop_back();
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0 && done == text.size()) {
    if (accepted) accepted();
    DeliveryResult r;
    r.kind = DeliveryResult::Kind::kSent;
    r.where = program_;
    r.size = text.size();
    return r;
  }
  const std::string how = WIFEXITED(status) ? "exited with " + std::to_string(WEXITSTATUS(status))
                                            : "ended by signal " + std::to_string(WTERMSIG(status));
  return Temporary(program_ + " -t -oi " + how + (said.empty() ? "" : ": " + said));
}

DeliveryResult OutboxDelivery::Deliver(const MailMessage& mail, const std::string& name,
                                       const std::function<void()>& accepted) {
  const std::string text = RenderMessage(mail, NewRenderOptions(mail, true));
  auto file = NewFile::Write(folder_, name, text);
  if (!file) {
    return Temporary("the mail cannot be written to " + folder_.string() + ": " +
                     file.status().message());
  }
  int saved = 0;
  // The text is written once and only the naming is repeated, since EEXIST leaves the file as it
  // was: the tries are name.eml, name-2.eml and so on up to name-999.eml.
  for (int n = 1; n < 1000; ++n) {
    const std::filesystem::path target =
        folder_ / (name + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".eml");
    // Never over an existing mail: the pickup service may be reading it.
    saved = file->Name(target);
    if (saved == 0) {
      // The folder is flushed before accepted runs, so that the caller hears of the mail after its
      // new name was flushed too.
      SyncFolder(folder_);
      if (accepted) accepted();
      DeliveryResult r;
      r.kind = DeliveryResult::Kind::kSent;
      r.where = target.string();
      r.size = text.size();
      return r;
    }
    // Another name helps only when this one is taken. On the failing return the file, still
    // without its final name, is removed by its destructor.
    if (saved != EEXIST) break;
  }
  return Temporary("the mail cannot be moved into " + folder_.string() + ": " + std::strerror(saved));
}

}  // namespace tarvo::mailer
