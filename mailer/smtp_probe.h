// Probing the SMTP server of the settings without sending a mail, with the
// mail service's own SMTP client (smtp_client.h): whether it answers, whether
// the session gets TLS under the settings' TLS policy (STARTTLS, or TLS from
// the start for smtps:// and port 465, the certificate checked as for a
// mail), and whether the login is accepted. A password only ever goes over
// TLS, as in delivery.
#pragma once

#include "delivery.h"

#include <string>
#include <vector>

namespace tarvo::mailer {

struct SmtpProbeResult {
  std::string url;         // the server as delivery reaches it; empty when the settings are unusable
  bool reachable = false;  // an SMTP server answered
  bool tls = false;        // the session ran over TLS
  enum class Login { kNotNeeded, kAccepted, kRefused } login = Login::kNotNeeded;
  bool passed = false;     // a mail could go: every step a mail takes before MAIL FROM passed
  std::string detail;      // why it did not pass, with the server's reply line
  std::vector<std::string> notes;  // e.g. TLS failed and a mail would go in clear
};

// Probes the server of `settings`.
SmtpProbeResult ProbeSmtp(const SmtpSettings& settings);

}  // namespace tarvo::mailer
