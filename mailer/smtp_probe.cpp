#include "smtp_probe.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

namespace tarvo::mailer {
namespace {

struct Attempt {
  CURLcode rc = CURLE_OK;
  std::string why;
  bool offers_auth = false;  // the EHLO answer lists AUTH
};

int Trace(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  if (type != CURLINFO_HEADER_IN) return 0;
  std::string line(data, size);
  for (char& c : line) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (line.rfind("250-AUTH", 0) == 0 || line.rfind("250 AUTH", 0) == 0) {
    static_cast<Attempt*>(user)->offers_auth = true;
  }
  return 0;
}

Attempt Connect(const std::string& url, const SmtpSettings& settings, bool login) {
  Attempt out;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    out.rc = CURLE_FAILED_INIT;
    out.why = "libcurl cannot start";
    return out;
  }
  char why[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "NOOP");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings.connect_timeout_s);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, settings.connect_timeout_s * 2);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, why);
  curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(h, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(h, CURLOPT_DEBUGFUNCTION, Trace);
  curl_easy_setopt(h, CURLOPT_DEBUGDATA, &out);
  if (login) {
    curl_easy_setopt(h, CURLOPT_USERNAME, settings.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, settings.password.c_str());
  }
  out.rc = curl_easy_perform(h);
  if (out.rc != CURLE_OK) out.why = why[0] != '\0' ? why : curl_easy_strerror(out.rc);
  return out;
}

bool IsTlsFailure(CURLcode rc) {
  return rc == CURLE_USE_SSL_FAILED || rc == CURLE_SSL_CONNECT_ERROR ||
         rc == CURLE_PEER_FAILED_VERIFICATION || rc == CURLE_SSL_CACERT_BADFILE ||
         rc == CURLE_SSL_CERTPROBLEM;
}

}  // namespace

SmtpProbeResult ProbeSmtp(const SmtpSettings& settings) {
  SmtpProbeResult r;
  std::string error;
  r.url = SmtpDelivery(settings).Url(&error);
  if (r.url.empty()) {
    r.reachable_detail = error;
    return r;
  }
  if (settings.need_login) r.login = SmtpProbeResult::Login::kNotTried;
  const Attempt plain = Connect(r.url, settings, false);
  if (plain.rc == CURLE_OK) {
    r.reachable = r.tls = true;
  } else if (IsTlsFailure(plain.rc)) {
    r.reachable = true;
    r.tls_detail = plain.rc == CURLE_USE_SSL_FAILED ? "the server offers no STARTTLS"
                                                     : plain.why;
  } else {
    r.reachable_detail = plain.why;
    return r;
  }
  if (!settings.need_login) return r;
  if (!r.tls) {
    r.login_detail = "not tried without TLS (the password is never sent in clear)";
    return r;
  }
  if (!plain.offers_auth) {
    r.login = SmtpProbeResult::Login::kRefused;
    r.login_detail = "the server offers no login (no AUTH in its EHLO answer)";
    return r;
  }
  const Attempt login = Connect(r.url, settings, true);
  if (login.rc == CURLE_OK) {
    r.login = SmtpProbeResult::Login::kAccepted;
  } else {
    r.login = SmtpProbeResult::Login::kRefused;
    r.login_detail = login.why;
  }
  return r;
}

}  // namespace tarvo::mailer
