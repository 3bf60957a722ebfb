// Handing a finished mail over: by SMTP (smtp_client.h), to the local mail
// system (sendmail -t -oi), or as an .eml file into a pickup folder.
#pragma once

#include "base/status.h"
#include "mail_message.h"
#include "smtp_client.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tarvo::mailer {

struct DeliveryResult {
  using Kind = SmtpOutcome::Kind;
  Kind kind = Kind::kTemporary;
  std::string where;                 // kSent: where it went
  std::string reason;                // otherwise: why, with the server's reply line
  std::vector<std::string> refused;  // recipients the server refused: "addr: reply"
  std::vector<std::string> notes;    // lines to log (TLS fell back to clear)
  std::uint64_t size = 0;            // octets of the message
  std::uint64_t limit = 0;           // SIZE the server advertised; 0: none
};

class Delivery {
 public:
  virtual ~Delivery() = default;
  // Delivers `mail`; `name` ("<endpoint>_<PK_NO>") names the job. `accepted`
  // runs as soon as the mail has been taken (before anything else happens).
  virtual DeliveryResult Deliver(const MailMessage& mail, const std::string& name,
                                 const std::function<void()>& accepted) = 0;
};

struct SmtpSettings {
  std::string server;       // host name, or a smtp:// / smtps:// URL
  std::string port;         // decimal; empty: 25 (465 for smtps://)
  bool need_login = false;  // MAIL_NEED_CHECK "Y"
  std::string user;
  std::string password;
  TlsPolicy tls = TlsPolicy::kTry;  // MAIL_TLS
  bool verify = true;               // MAIL_TLS_VERIFY
  std::string ca_file;              // MAIL_TLS_CA_FILE
  int connect_timeout_s = 30;
  int timeout_s = 300;
};

// SMTP to MAIL_SMTP_SERVER. Envelope recipients are To, Cc and Bcc; the
// message carries no Bcc header.
class SmtpDelivery final : public Delivery {
 public:
  explicit SmtpDelivery(SmtpSettings settings) : settings_(std::move(settings)) {}
  DeliveryResult Deliver(const MailMessage& mail, const std::string& name,
                         const std::function<void()>& accepted) override;
  // The server as "smtp://host:port" (or smtps), or an invalid-argument
  // failure when the settings are unusable; *server (may be null) gets the
  // connection settings.
  base::Result<std::string> Url(SmtpServer* server = nullptr) const;

 private:
  SmtpSettings settings_;
};

// The local mail system: `program -t -oi` reads the message (with its Bcc
// header, which sendmail takes as envelope recipients and removes) on
// standard input. Sent when it exits 0; otherwise a temporary failure with
// its standard error as the reason.
class SendmailDelivery final : public Delivery {
 public:
  explicit SendmailDelivery(std::string program) : program_(std::move(program)) {}
  DeliveryResult Deliver(const MailMessage& mail, const std::string& name,
                         const std::function<void()>& accepted) override;

 private:
  std::string program_;
};

// RFC 5322 files in a pickup folder: written as a file without a name (or
// under a hidden temporary name; mode 0600), flushed, then named "<name>.eml"
// (or "<name>-N.eml" when that exists: nothing is overwritten). The file carries a Bcc header for the
// pickup service, which removes it when it sends.
class OutboxDelivery final : public Delivery {
 public:
  explicit OutboxDelivery(std::filesystem::path folder) : folder_(std::move(folder)) {}
  DeliveryResult Deliver(const MailMessage& mail, const std::string& name,
                         const std::function<void()>& accepted) override;

 private:
  std::filesystem::path folder_;
};

}  // namespace tarvo::mailer
