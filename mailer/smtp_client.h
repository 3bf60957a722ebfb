// The mail service's own SMTP client (RFC 5321), with TLS through OpenSSL.
//
// Written for this service rather than taken from libcurl because delivery
// needs what libcurl's SMTP does not give: the server's own reply line for
// every failure, each recipient's reply (a refused recipient does not stop
// the mail for the others), the SIZE the server advertises, a hook right
// after the server accepted the mail (before QUIT), and a TLS policy that can
// fall back to clear text.
//
// TLS: port 465 (smtps) uses TLS from the start. Otherwise the policy decides:
// kNone never uses STARTTLS; kTry uses it when the server offers it, and when
// the handshake or the certificate check fails, sends the mail in clear over a
// new connection (the reason is in SmtpOutcome::notes); kRequire fails the
// mail without TLS. A login is only ever sent over TLS, and only to a server
// whose certificate passed the check unless verification is off.
//
// Addresses must be plain envelope addresses (see address_list.h); the message
// is dot-stuffed, so no job text can change the dialogue.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvo::mailer {

enum class TlsPolicy { kNone, kTry, kRequire };

struct SmtpServer {
  std::string host;  // name or address (IPv6 without brackets)
  int port = 25;
  bool implicit_tls = false;  // TLS from the start (port 465, smtps://)
  TlsPolicy tls = TlsPolicy::kTry;
  bool verify = true;    // check the certificate and the host name
  std::string ca_file;   // CA bundle trusted besides the system's; empty: none
  bool login = false;
  std::string user, password;
  int connect_timeout_s = 30;
  int timeout_s = 300;  // per reply
};

struct SmtpOutcome {
  enum class Kind {
    kSent,       // accepted by the server (for some or all recipients)
    kTemporary,  // connection failure, time-out, 4xx, a reply that is not SMTP
    kPermanent,  // 5xx, or the server cannot be used as configured
    kTooBig,     // refused for its size (552 at MAIL FROM or end of data, or over SIZE)
  };
  Kind kind = Kind::kTemporary;
  std::string reason;                // what failed, with the server's reply line
  std::vector<std::string> refused;  // "addr: reply line" of each refused recipient
  std::vector<std::string> notes;    // what the caller should log (TLS fell back to clear)
  std::uint64_t size_limit = 0;      // SIZE the server advertised; 0: none
};

// Sends `message` (CR LF line ends) from `from` to `recipients`. `accepted`
// runs once the server has accepted the mail, before anything else is said.
SmtpOutcome SendSmtp(const SmtpServer& server, const std::string& from,
                     const std::vector<std::string>& recipients, const std::string& message,
                     const std::function<void()>& accepted);

// What a probe found: the session as far as a mail would get before MAIL FROM.
struct SmtpProbe {
  bool greeted = false;   // an SMTP server answered with its greeting
  bool tls = false;       // the session ran over TLS (certificate checked as for a mail)
  bool logged_in = false;  // the login was accepted (server.login)
  SmtpOutcome outcome;     // kSent when every step passed; otherwise why not
};

// Opens a session as SendSmtp does (same TLS policy, checks and login), then
// says QUIT instead of sending a mail.
SmtpProbe ProbeSmtpServer(const SmtpServer& server);

// Bytes as text for a message: printable ASCII as it is, anything else as
// \xHH, at most `max` bytes shown.
std::string EscapeBytes(const std::string& bytes, std::size_t max = 200);

}  // namespace tarvo::mailer
