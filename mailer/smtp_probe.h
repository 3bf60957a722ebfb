// Probing the SMTP server of the settings without sending a mail: whether it
// answers, whether TLS can be had (STARTTLS, or TLS from the start for
// smtps:// and port 465, with the certificate verified), and whether the
// login is accepted. It connects as the SMTP delivery does (same URL, same
// TLS rule: a password only over TLS) and sends NOOP instead of a mail.
#pragma once

#include "delivery.h"

#include <string>

namespace tarvo::mailer {

struct SmtpProbeResult {
  std::string url;          // the server as delivery reaches it; empty when the settings are unusable
  bool reachable = false;   // an SMTP server answered
  bool tls = false;         // TLS was set up and the certificate verified
  enum class Login { kNotNeeded, kAccepted, kRefused, kNotTried } login = Login::kNotNeeded;
  std::string reachable_detail, tls_detail, login_detail;  // why, when it failed

  // Reachable, and with MAIL_NEED_CHECK a login accepted over TLS.
  bool passed() const {
    return reachable && (login == Login::kNotNeeded || login == Login::kAccepted);
  }
};

// Probes the server of `settings` (two connections at most).
SmtpProbeResult ProbeSmtp(const SmtpSettings& settings);

}  // namespace tarvo::mailer
