/*
 * Turns the mail settings into a server description, runs one probe session against it and
 * translates the outcome for the caller; settings that give no URL end the probe before a session
 * is opened.
 */
#include "smtp_probe.h"

#include "smtp_client.h"

namespace tarvo::mailer {

SmtpProbeResult ProbeSmtp(const SmtpSettings& settings) {
  SmtpProbeResult r;
  SmtpServer server;
  const auto url = SmtpDelivery(settings).Url(&server);
  if (!url) {
    r.detail = url.status().message();
    return r;
  }
  r.url = *url;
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
