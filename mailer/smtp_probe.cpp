#include "smtp_probe.h"

#include "smtp_client.h"

namespace tarvo::mailer {

SmtpProbeResult ProbeSmtp(const SmtpSettings& settings) {
  SmtpProbeResult r;
  SmtpServer server;
  std::string error;
  r.url = SmtpDelivery(settings).Url(&error, &server);
  if (r.url.empty()) {
    r.detail = error;
    return r;
  }
  const SmtpProbe p = ProbeSmtpServer(server);
  r.reachable = p.greeted;
  r.tls = p.tls;
  r.passed = p.outcome.kind == SmtpOutcome::Kind::kSent;
  r.detail = r.passed ? std::string() : p.outcome.reason;
  r.notes = p.outcome.notes;
  if (settings.need_login) {
    r.login = p.logged_in ? SmtpProbeResult::Login::kAccepted : SmtpProbeResult::Login::kRefused;
  }
  return r;
}

}  // namespace tarvo::mailer
