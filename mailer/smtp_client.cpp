// SMTP dialogue, over a socket or over OpenSSL.
#include "smtp_client.h"

#include "base/status.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <glib.h>
#include <memory>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace tarvo::mailer {
namespace {

// ReadLine gives up once the buffer exceeds the first limit without a line end, and ReadReply
// after the second, so a server cannot make the client collect without bound.
constexpr std::size_t kMaxReplyLine = 4096;
constexpr int kMaxReplyLines = 100;

bool IsIpAddress(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// An IPv6 address gets brackets so that its colons stay apart from the port: host ::1 with port 25
// gives [::1]:25.
std::string HostPort(const SmtpServer& s) {
  return (s.host.find(':') != std::string::npos ? "[" + s.host + "]" : s.host) + ":" +
         std::to_string(s.port);
}

// ERR_get_error takes the oldest queued error, and the rest of the queue is cleared so that a
// later failure does not report a leftover. An empty queue is read as a closed connection.
std::string OpenSslError() {
  const unsigned long e = ::ERR_get_error();
  if (e == 0) return "the connection was closed";
  char buf[256];
  ::ERR_error_string_n(e, buf, sizeof buf);
  ::ERR_clear_error();
  return buf;
}

// A connection: a socket, later perhaps wrapped in TLS.
class Channel {
 public:
  ~Channel() { Close(); }

  // Connects to the server: not found when its name does not resolve, a
  // time-out or a transport failure when no address takes the connection.
  base::Status Connect(const SmtpServer& s) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string port = std::to_string(s.port);
    if (const int rc = ::getaddrinfo(s.host.c_str(), port.c_str(), &hints, &list); rc != 0) {
      return base::Status::NotFound("the SMTP server " + HostPort(s) +
                                    " cannot be found: " + ::gai_strerror(rc));
    }
    std::string why = "no address";
    bool timed_out = false;
    for (addrinfo* a = list; a != nullptr && fd_ < 0; a = a->ai_next) {
      // Non-blocking, so that connect returns at once and the poll below can bound the wait.
      const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      if (fd < 0) continue;
      int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
      if (rc != 0 && errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        // The limit holds for each address in turn: with 30 seconds and two silent addresses,
        // Connect waits up to 60 seconds.
        rc = ::poll(&p, 1, s.connect_timeout_s * 1000);
        // A writable socket only means that the attempt has ended; SO_ERROR tells whether it
        // succeeded.
        int soerr = 0;
        socklen_t len = sizeof soerr;
        if (rc == 0) {
          errno = ETIMEDOUT;
          rc = -1;
        } else if (rc > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr != 0) {
          errno = soerr;
          rc = -1;
        } else if (rc > 0) {
          rc = 0;
        }
      }
      if (rc != 0) {
        // errno is read before close, which may change it. A failed address overwrites the cause
        // left by the one before, so the last such address decides between a time-out and a
        // transport failure.
        timed_out = errno == ETIMEDOUT;
        why = std::strerror(errno);
        ::close(fd);
        continue;
      }
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      // The socket is blocking again from here on, so these limits apply to each single read or
      // write call. On a plain socket ReadLine sees an expired one as EAGAIN.
      timeval tv{s.timeout_s, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      fd_ = fd;
    }
    ::freeaddrinfo(list);
    if (fd_ < 0) {
      std::string message = "the SMTP server " + HostPort(s) + " cannot be reached: " + why;
      return timed_out ? base::Status::Timeout(std::move(message))
                       : base::Status::Transport(std::move(message));
    }
    return {};
  }

  // TLS handshake on the open socket. An I/O failure when TLS cannot start or
  // the CA file cannot be read, transport when the handshake or the
  // certificate check fails.
  base::Status StartTls(const SmtpServer& s) {
    ctx_ = ::SSL_CTX_new(TLS_client_method());
    if (ctx_ == nullptr) return base::Status::Io("TLS cannot start: " + OpenSslError());
    ::SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    ::SSL_CTX_set_default_verify_paths(ctx_);
    if (!s.ca_file.empty() && ::SSL_CTX_load_verify_locations(ctx_, s.ca_file.c_str(), nullptr) != 1) {
      return base::Status::Io("the CA file " + s.ca_file +
                              " cannot be read (MAIL_TLS_CA_FILE): " + OpenSslError());
    }
    ssl_ = ::SSL_new(ctx_);
    ::SSL_set_fd(ssl_, fd_);
    if (!IsIpAddress(s.host)) ::SSL_set_tlsext_host_name(ssl_, s.host.c_str());
    // The expected name or address must be set before SSL_connect, since the check runs inside the
    // handshake. An address is compared with the certificate's address entries, not with its host
    // names.
    if (s.verify) {
      ::SSL_set_verify(ssl_, SSL_VERIFY_PEER, nullptr);
      X509_VERIFY_PARAM* param = ::SSL_get0_param(ssl_);
      if (IsIpAddress(s.host)) {
        ::X509_VERIFY_PARAM_set1_ip_asc(param, s.host.c_str());
      } else {
        ::X509_VERIFY_PARAM_set1_host(param, s.host.c_str(), 0);
      }
    } else {
      ::SSL_set_verify(ssl_, SSL_VERIFY_NONE, nullptr);
    }
    if (::SSL_connect(ssl_) != 1) {
      const long verify = ::SSL_get_verify_result(ssl_);
      base::Status failed = base::Status::Transport(
          verify != X509_V_OK
              ? std::string("the certificate of ") + HostPort(s) +
                    " failed the check: " + ::X509_verify_cert_error_string(verify)
              : "the TLS handshake with " + HostPort(s) + " failed: " + OpenSslError());
      ::SSL_free(ssl_);
      // Cleared so that tls() does not claim a session that never came up and Close does not free
      // it twice.
      ssl_ = nullptr;
      return failed;
    }
    return {};
  }

  bool tls() const { return ssl_ != nullptr; }

  // One call may take only part of the data, so the loop goes on with the rest. SSL_write takes
  // its length as an int, hence the cap of 1 MiB; MSG_NOSIGNAL makes send fail on a closed peer
  // instead of raising SIGPIPE.
  bool Write(std::string_view data) {
    while (!data.empty()) {
      long n = ssl_ != nullptr ? ::SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20)))
                               : ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // One line without its line end. A transport failure at the end of the
  // connection, a time-out, corruption for a line too long.
  base::Result<std::string> ReadLine() {
    // Bytes past the first line end stay in buffer_ for the next call, as the lines of one reply
    // often arrive in one read.
    while (true) {
      const auto end = buffer_.find('\n');
      if (end != std::string::npos) {
        // For "250 OK\r\n" end is 7, so the line is the first 6 bytes and 8 are erased. A bare LF
        // ends a line too.
        std::string line = buffer_.substr(0, end > 0 && buffer_[end - 1] == '\r' ? end - 1 : end);
        buffer_.erase(0, end + 1);
        return line;
      }
      // Checked only while no line end is buffered; the buffer thus holds at most 4096 octets plus
      // one chunk of 4096.
      if (buffer_.size() > kMaxReplyLine) {
        return base::Status::Corruption("a reply line longer than " +
                                        std::to_string(kMaxReplyLine) + " octets: \"" +
                                        EscapeBytes(buffer_) + "\"");
      }
      char chunk[4096];
      const long n = ssl_ != nullptr ? ::SSL_read(ssl_, chunk, sizeof chunk)
                                     : ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK)
          return base::Status::Timeout("no reply in time");
        return base::Status::Transport(
            "the server closed the connection" +
            (buffer_.empty() ? std::string() : " after \"" + EscapeBytes(buffer_) + "\""));
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  void Close() {
    if (ssl_ != nullptr) {
      ::SSL_free(ssl_);
      ssl_ = nullptr;
    }
    if (ctx_ != nullptr) {
      ::SSL_CTX_free(ctx_);
      ctx_ = nullptr;
    }
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
    buffer_.clear();
  }

 private:
  int fd_ = -1;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  std::string buffer_;
};

struct Reply {
  int code = 0;                    // 0: no usable reply (see error)
  std::vector<std::string> lines;  // every line, as received
  std::string error;               // when code is 0
  // "250 text" (the lines after the first joined with blanks)
  std::string Line() const {
    std::string out;
    for (const std::string& l : lines) {
      // The blank goes in first, so out is empty below only for the first line, which keeps its
      // code: "250-mx" and "250 OK" give "250-mx OK".
      if (!out.empty()) out += ' ';
      out += out.empty() ? l : (l.size() > 4 ? l.substr(4) : std::string());
    }
    return EscapeBytes(out, 400);
  }
};

// Collects lines until one has a blank, or nothing, after its code; a hyphen there announces
// another line. Every failure comes back with code 0 and error set, so callers need to test the
// code only.
Reply ReadReply(Channel& c) {
  Reply r;
  for (int n = 0; n < kMaxReplyLines; ++n) {
    const auto read = c.ReadLine();
    if (!read) {
      r.code = 0;
      r.error = read.status().message();
      return r;
    }
    const std::string& line = *read;
    // Three digits, the first from 2 to 5. Testing the shape first keeps stoi from throwing on
    // other text.
    const bool shaped = line.size() >= 3 && g_ascii_isdigit(line[0]) && g_ascii_isdigit(line[1]) &&
                        g_ascii_isdigit(line[2]) && line[0] >= '2' && line[0] <= '5' &&
                        (line.size() == 3 || line[3] == ' ' || line[3] == '-');
    const int code = shaped ? std::stoi(line.substr(0, 3)) : 0;
    // All lines of one reply must repeat the same code: "250-a" followed by "550 b" is refused.
    if (!shaped || (r.code != 0 && code != r.code)) {
      r.code = 0;
      r.error = "a reply that is not SMTP: \"" + EscapeBytes(line) + "\"";
      return r;
    }
    r.code = code;
    r.lines.push_back(line);
    if (line.size() == 3 || line[3] == ' ') return r;
  }
  r.code = 0;
  r.error = "a reply of more than " + std::to_string(kMaxReplyLines) + " lines";
  return r;
}

using Kind = SmtpOutcome::Kind;

SmtpOutcome Fail(Kind kind, std::string reason) {
  SmtpOutcome o;
  o.kind = kind;
  o.reason = std::move(reason);
  return o;
}

// The outcome of an unexpected reply to `step`.
SmtpOutcome FromReply(const std::string& step, const Reply& r) {
  if (r.code == 0) return Fail(Kind::kTemporary, step + ": " + r.error);
  // Codes from 500 on are permanent. The others count as temporary, including a 2xx or 3xx that
  // does not fit the step.
  return Fail(r.code >= 500 ? Kind::kPermanent : Kind::kTemporary, step + ": " + r.Line());
}

struct Extensions {
  bool starttls = false;
  std::uint64_t size = 0;
  bool auth_plain = false, auth_login = false;
};

// The first line of the EHLO reply is the server's own greeting, so the keywords start at index 1.
// Code and separator are cut off and the rest is upper-cased: "250-size 1000" becomes "SIZE 1000"
// and sets size to 1000.
Extensions ReadExtensions(const Reply& r) {
  Extensions e;
  for (std::size_t i = 1; i < r.lines.size(); ++i) {
    std::string kw = r.lines[i].size() > 4 ? r.lines[i].substr(4) : "";
    for (char& c : kw) c = g_ascii_toupper(c);
    if (kw == "STARTTLS") e.starttls = true;
    if (kw.rfind("SIZE ", 0) == 0) e.size = std::strtoull(kw.c_str() + 5, nullptr, 10);
    if (kw.rfind("AUTH ", 0) == 0 || kw.rfind("AUTH=", 0) == 0) {
      e.auth_plain = e.auth_plain || kw.find(" PLAIN") != std::string::npos ||
                     kw.find("=PLAIN") != std::string::npos;
      e.auth_login = e.auth_login || kw.find(" LOGIN") != std::string::npos ||
                     kw.find("=LOGIN") != std::string::npos;
    }
  }
  return e;
}

// The last byte stays zero even if the name is cut short. A name with other characters, such as an
// underscore, is replaced, since it goes into the EHLO line as it is.
std::string HeloName() {
  char host[256] = {0};
  if (::gethostname(host, sizeof host - 1) != 0) return "localhost";
  for (const char* p = host; *p != '\0'; ++p) {
    if (!g_ascii_isalnum(*p) && *p != '-' && *p != '.') return "localhost";
  }
  return host[0] != '\0' ? host : "localhost";
}

std::string Base64(std::string_view s) {
  gchar* b = g_base64_encode(reinterpret_cast<const guchar*>(s.data()), s.size());
  std::string out = b;
  g_free(b);
  return out;
}

// Sends the message dot-stuffed, then the final dot.
bool SendData(Channel& c, const std::string& message) {
  std::string chunk;
  chunk.reserve(1 << 16);
  // Outlives the chunks, so a dot that opens a line is doubled wherever the chunk was cut:
  // "a\r\n.b\r\n" goes out as "a\r\n..b\r\n.\r\n". Undoubled, a lone dot would end the mail early.
  bool line_start = true;
  for (char ch : message) {
    if (line_start && ch == '.') chunk += '.';
    chunk += ch;
    line_start = ch == '\n';
    if (chunk.size() >= (1 << 16) && !c.Write(chunk)) return false;
    if (chunk.size() >= (1 << 16)) chunk.clear();
  }
  // The final dot counts only on a line of its own.
  if (!message.empty() && message.back() != '\n') chunk += "\r\n";
  chunk += ".\r\n";
  return c.Write(chunk);
}

// Blanks, control characters and angle brackets could close the address or start another command.
// Bytes outside ASCII and an empty address are refused as well, so MAIL FROM:<> is not sent.
bool Safe(const std::string& address) {
  for (unsigned char ch : address) {
    if (ch <= 0x20 || ch >= 0x7f || ch == '<' || ch == '>') return false;
  }
  return !address.empty();
}

// One connection: the outcome of the mail, or a transport failure when a
// STARTTLS handshake or check failed under kTry (the caller then tries again
// in clear, with no_tls). With `probe`, the session ends after the login with
// QUIT, and *probe says how far it got.
base::Result<SmtpOutcome> Attempt(const SmtpServer& s, bool no_tls, const std::string& from,
                                  const std::vector<std::string>& recipients,
                                  const std::string& message, const std::function<void()>& accepted,
                                  SmtpProbe* probe = nullptr) {
  Channel c;
  if (const base::Status connected = c.Connect(s); !connected) {
    return Fail(Kind::kTemporary, connected.message());
  }
  if (s.implicit_tls) {
    if (const base::Status tls = c.StartTls(s); !tls) return Fail(Kind::kTemporary, tls.message());
  }
  Reply r = ReadReply(c);
  if (r.code != 220) return FromReply("greeting of " + HostPort(s), r);
  if (probe != nullptr) probe->greeted = true;
  const std::string helo = HeloName();
  // Called again after STARTTLS, as what the server said in clear no longer counts. A refused EHLO
  // falls back to HELO, which names no extensions: no STARTTLS, no size limit and no login. An
  // empty result means success.
  auto ehlo = [&](Extensions* e) -> std::optional<SmtpOutcome> {
    c.Write("EHLO " + helo + "\r\n");
    r = ReadReply(c);
    if (r.code == 250) {
      *e = ReadExtensions(r);
      return std::nullopt;
    }
    if (r.code == 0) return FromReply("EHLO", r);
    c.Write("HELO " + helo + "\r\n");
    r = ReadReply(c);
    if (r.code != 250) return FromReply("HELO", r);
    *e = Extensions{};
    return std::nullopt;
  };
  Extensions ext;
  if (auto failed = ehlo(&ext)) return *failed;
  if (!c.tls() && !no_tls && s.tls != TlsPolicy::kNone) {
    // Under kTry a server without STARTTLS gets the mail in clear on this same connection, without
    // a note.
    if (!ext.starttls) {
      if (s.tls == TlsPolicy::kRequire) {
        return Fail(Kind::kTemporary, HostPort(s) +
                                          " offers no STARTTLS, and TLS is required (MAIL_TLS "
                                          "require, or a login with MAIL_NEED_CHECK Y)");
      }
    } else {
      c.Write("STARTTLS\r\n");
      r = ReadReply(c);
      const base::Status tls = r.code == 220 ? c.StartTls(s) : base::Status();
      if (r.code != 220 || !tls) {
        const std::string why =
            r.code != 220 ? "STARTTLS: " + (r.code == 0 ? r.error : r.Line()) : tls.message();
        if (s.tls == TlsPolicy::kRequire) return Fail(Kind::kTemporary, why);
        // The one failed Result of this function: nothing of the mail has been said yet, so the
        // caller may start over on a new connection.
        return base::Status::Transport(why);
      }
      if (auto failed = ehlo(&ext)) return *failed;
    }
  }
  if (s.login) {
    // This also holds for the attempt in clear, so with a login the fallback of kTry ends here
    // with kTemporary.
    if (!c.tls()) {
      return Fail(Kind::kTemporary, "the login for " + HostPort(s) +
                                        " is not sent: the connection has no TLS");
    }
    if (ext.auth_plain) {
      // PLAIN takes an empty identity, the user and the password, with a zero byte before each of
      // the last two: user u with password p gives AHUAcA==. A plain "\0" literal would add
      // nothing, hence std::string(1, '\0').
      c.Write("AUTH PLAIN " + Base64(std::string(1, '\0') + s.user + '\0' + s.password) + "\r\n");
      r = ReadReply(c);
    } else if (ext.auth_login) {
      c.Write("AUTH LOGIN\r\n");
      r = ReadReply(c);
      if (r.code == 334) {
        c.Write(Base64(s.user) + "\r\n");
        r = ReadReply(c);
      }
      if (r.code == 334) {
        c.Write(Base64(s.password) + "\r\n");
        r = ReadReply(c);
      }
    } else {
      return Fail(Kind::kPermanent, HostPort(s) + " offers no login by PLAIN or LOGIN");
    }
    if (r.code != 235) return FromReply("AUTH", r);
  }
  SmtpOutcome out;
  if (probe != nullptr) {
    probe->tls = c.tls();
    probe->logged_in = s.login;
    out.kind = Kind::kSent;
    c.Write("QUIT\r\n");
    ReadReply(c);
    return out;
  }
  out.size_limit = ext.size;
  // Saves sending a mail that the server has announced it would refuse: 1200 octets against SIZE
  // 1000 end here. A size of 0 means no limit.
  if (ext.size > 0 && message.size() > ext.size) {
    out.kind = Kind::kTooBig;
    out.reason = "the mail has " + std::to_string(message.size()) + " octets, and " + HostPort(s) +
                 " takes at most " + std::to_string(ext.size) + " (SIZE)";
    c.Write("QUIT\r\n");
    return out;
  }
  if (!Safe(from)) return Fail(Kind::kPermanent, "the sender '" + EscapeBytes(from) + "' cannot be sent");
  c.Write("MAIL FROM:<" + from + ">" +
          (ext.size > 0 ? " SIZE=" + std::to_string(message.size()) : std::string()) + "\r\n");
  r = ReadReply(c);
  if (r.code != 250) {
    SmtpOutcome o = FromReply("MAIL FROM:<" + from + ">", r);
    if (r.code == 552) o.kind = Kind::kTooBig;
    o.size_limit = ext.size;
    return o;
  }
  std::size_t ok = 0;
  std::string temporary;
  // Neither a 5xx nor a 4xx stops the loop; the verdict falls after the last recipient. Replies of
  // 250, 550 and 450 give kTemporary with one entry in refused. Only a reply without a usable code
  // ends the session at once.
  for (const std::string& to : recipients) {
    if (!Safe(to)) return Fail(Kind::kPermanent, "the recipient '" + EscapeBytes(to) + "' cannot be sent");
    c.Write("RCPT TO:<" + to + ">\r\n");
    r = ReadReply(c);
    if (r.code == 250 || r.code == 251) {
      ++ok;
    } else if (r.code >= 500) {
      out.refused.push_back(to + ": " + r.Line());
    } else {
      const std::string why = "RCPT TO:<" + to + ">: " + (r.code == 0 ? r.error : r.Line());
      if (r.code == 0) return Fail(Kind::kTemporary, why);
      if (temporary.empty()) temporary = why;  // the first one tells
    }
  }
  // RSET drops the recipients already accepted, so nobody gets the mail now and a later try does
  // not reach them twice.
  if (!temporary.empty()) {
    // A recipient to try again later: the mail waits for all of them.
    c.Write("RSET\r\nQUIT\r\n");
    SmtpOutcome o = Fail(Kind::kTemporary, temporary);
    o.refused = out.refused;
    return o;
  }
  if (ok == 0) {
    std::string all;
    for (const std::string& x : out.refused) all += (all.empty() ? "" : "; ") + x;
    SmtpOutcome o = Fail(Kind::kPermanent, "every recipient was refused: " + all);
    o.refused = out.refused;
    return o;
  }
  c.Write("DATA\r\n");
  r = ReadReply(c);
  if (r.code != 354) return FromReply("DATA", r);
  if (!SendData(c, message)) return Fail(Kind::kTemporary, "the connection broke while the mail was sent");
  r = ReadReply(c);
  if (r.code != 250) {
    SmtpOutcome o = FromReply("end of data", r);
    if (r.code == 552) o.kind = Kind::kTooBig;
    o.size_limit = ext.size;
    return o;
  }
  // Only now has the server taken the mail, and what becomes of QUIT no longer changes the
  // outcome. The hook may be empty.
  if (accepted) accepted();
  out.kind = Kind::kSent;
  out.reason = r.Line();
  c.Write("QUIT\r\n");
  ReadReply(c);
  return out;
}

// The outcome of a second attempt in clear after `tls` failed (kTry), with the
// note that says so.
SmtpOutcome InClear(base::Result<SmtpOutcome> attempt, const base::Status& tls, const char* note) {
  // Without TLS the attempt has no TLS to fail.
  SmtpOutcome o =
      attempt ? std::move(*attempt) : Fail(Kind::kTemporary, attempt.status().message());
  // The first attempt's failure is kept as a note even when the second one sent the mail, so that
  // the caller can log why TLS was not used.
  o.notes.push_back(tls.message() + note);
  return o;
}

}  // namespace

// The limit counts input bytes, so the text can be up to four times as long, plus the dots. A
// backslash is escaped too, which keeps the result unambiguous. CR, 0x0d, takes digits 0 and 13 of
// kHex and gives \x0d.
std::string EscapeBytes(const std::string& bytes, std::size_t max) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < max; ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (bytes.size() > max) out += "...";
  return out;
}

SmtpProbe ProbeSmtpServer(const SmtpServer& server) {
  SmtpProbe p;
  // The empty sender and message are not looked at, because Attempt returns for a probe before it
  // compares sizes or sends MAIL FROM.
  auto attempt = Attempt(server, false, "", {}, "", {}, &p);
  if (attempt) {
    p.outcome = std::move(*attempt);
    return p;
  }
  // kTry: a mail would go in clear over a new connection.
  p = SmtpProbe{};
  p.outcome = InClear(Attempt(server, true, "", {}, "", {}, &p), attempt.status(),
                      "; a mail would be sent without TLS (MAIL_TLS try)");
  return p;
}

// Runs Attempt once, and a second time without TLS only if the first returned a failed Result.
// That happens before MAIL FROM, so the mail does not go out twice and accepted runs at most once.
SmtpOutcome SendSmtp(const SmtpServer& server, const std::string& from,
                     const std::vector<std::string>& recipients, const std::string& message,
                     const std::function<void()>& accepted) {
  auto attempt = Attempt(server, false, from, recipients, message, accepted);
  if (attempt) return std::move(*attempt);
  // kTry: the mail goes in clear over a new connection.
  return InClear(Attempt(server, true, from, recipients, message, accepted), attempt.status(),
                 "; the mail is sent without TLS (MAIL_TLS try)");
}

}  // namespace tarvo::mailer
