// Handing a finished mail over: by SMTP through libcurl, or as an .eml file
// into a pickup folder.
#pragma once

#include "mail_message.h"

#include <filesystem>
#include <string>

namespace tarvo::mailer {

class Delivery {
 public:
  virtual ~Delivery() = default;
  // Delivers `mail`; `name` ("<endpoint>_<PK_NO>") names the job. true with
  // *where saying where it went; false with *error.
  virtual bool Deliver(const MailMessage& mail, const std::string& name, std::string* where,
                       std::string* error) = 0;
};

struct SmtpSettings {
  std::string server;       // host name, or a smtp:// / smtps:// URL
  std::string port;         // decimal; empty: 25 (465 for smtps://)
  bool need_login = false;  // MAIL_NEED_CHECK "Y"
  std::string user;
  std::string password;
  long connect_timeout_s = 30;
  long timeout_s = 300;
};

// SMTP (RFC 5321) through libcurl. Port 465 or an smtps:// server uses TLS
// from the start; otherwise STARTTLS is used when the server offers it, and
// required when a login is sent, so a password never travels in clear.
class SmtpDelivery final : public Delivery {
 public:
  explicit SmtpDelivery(SmtpSettings settings) : settings_(std::move(settings)) {}
  bool Deliver(const MailMessage& mail, const std::string& name, std::string* where,
               std::string* error) override;
  // The URL curl is given, or "" with *error when the settings are unusable.
  std::string Url(std::string* error) const;

 private:
  SmtpSettings settings_;
};

// RFC 5322 files in a pickup folder: written under a hidden temporary name
// (mode 0600), flushed, then renamed to "<name>.eml" (or "<name>-N.eml" when
// that exists: nothing is overwritten). The file carries a Bcc header for the
// pickup service, which removes it when it sends.
class OutboxDelivery final : public Delivery {
 public:
  explicit OutboxDelivery(std::filesystem::path folder) : folder_(std::move(folder)) {}
  bool Deliver(const MailMessage& mail, const std::string& name, std::string* where,
               std::string* error) override;

 private:
  std::filesystem::path folder_;
};

}  // namespace tarvo::mailer
