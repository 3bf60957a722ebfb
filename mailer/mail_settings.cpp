// Loading the mail settings through the report object.
#include "mail_settings.h"

#include "installation_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>

namespace tarvo::mailer {
namespace {

// Trims spaces only, then needs the whole remainder to be digits of a positive int: " 90 " gives
// 90, while "90s", "1.5", "+90", "0", blank text and a number too big for int give nullopt.
// Callers thus tell an unusable value from a number without a sentinel. ApplyExtraSettings uses it
// for hours too, since nothing in it depends on the unit.
std::optional<int> Seconds(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  const auto last = text.find_last_not_of(' ');
  int value = 0;
  const char* begin = text.data() + first;
  const char* end = text.data() + last + 1;
  const auto r = std::from_chars(begin, end, value);
  if (r.ec != std::errc{} || r.ptr != end || value <= 0) return std::nullopt;
  return value;
}

}  // namespace

// Fills only what the component's properties provide. The TLS policy, certificate check, CA file
// and retry hours keep their defaults until LoadExtraSettings runs on the result, which needs the
// need_login set here.
base::Result<MailSettings> LoadMailSettings(ReportObject& report) {
  const auto loaded = report.CallNumber("fGet_Setting", {});
  if (!loaded) return loaded.status();
  if (*loaded != 1) {
    return base::Status::Io("fGet_Setting answered " + std::to_string(*loaded) +
                            " (see the component's log)");
  }
  MailSettings s;
  struct Field {
    const char* property;
    std::string* target;
  };
  // These two arrive as text and become flags after the loop; anything but an exact "Y", including
  // "y" or empty, counts as off.
  std::string need_check, attachment_url;
  const Field fields[] = {
      {"m_SMTP_Server", &s.smtp.server},          {"m_SMTP_Port", &s.smtp.port},
      {"m_SMTP_NeedCheck", &need_check},          {"m_Mail_User", &s.smtp.user},
      {"m_Mail_Password", &s.smtp.password},      {"m_Mail_From", &s.mail_from},
      {"m_Mail_Encoding", &s.encoding},
      {"m_MAIL_FILE_PATH", &s.file_path},         {"m_MAIL_INTERVAL", &s.interval},
      {"m_MAIL_INTERVAL_TIME", &s.interval_time},
      {"m_MAIL_OVERTIME_DAYS", &s.overtime_days},
      {"m_MAIL_AUTO_START_SERVICE", &s.auto_start_service},
      {"m_MAIL_URL_PATH", &s.url_path},
      {"m_MAIL_ATTACHMENT_URL", &attachment_url},
  };
  for (const Field& f : fields) {
    auto value = report.GetText(f.property);
    if (!value) return value.status();
    *f.target = std::move(*value);
  }
  s.smtp.need_login = need_check == "Y";
  s.attachment_url = attachment_url == "Y";
  return s;
}

std::vector<std::string> ExtraSettingCodes() {
  return {"MAIL_TLS", "MAIL_TLS_VERIFY", "MAIL_TLS_CA_FILE", "MAIL_RETRY_HOURS"};
}

// Fields are set as each code passes its check, so after a failure *s may be half updated (a bad
// MAIL_RETRY_HOURS is found after the TLS fields are set) and must not be used.
base::Status ApplyExtraSettings(const std::map<std::string, std::string>& values, MailSettings* s) {
  auto value = [&](const char* code) {
    const auto it = values.find(code);
    return it == values.end() ? std::string() : it->second;
  };
  std::string tls = value("MAIL_TLS");
  for (char& c : tls) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The default depends on the login, so need_login has to be final by now: with a login an absent
  // or empty MAIL_TLS becomes "require" and passes the login check below, without one it becomes
  // "try".
  if (tls.empty()) tls = s->smtp.need_login ? "require" : "try";
  if (tls == "none") {
    s->smtp.tls = TlsPolicy::kNone;
  } else if (tls == "try") {
    s->smtp.tls = TlsPolicy::kTry;
  } else if (tls == "require") {
    s->smtp.tls = TlsPolicy::kRequire;
  } else {
    return base::Status::InvalidArgument("MAIL_TLS is '" + value("MAIL_TLS") +
                                         "'; it takes none, try or require");
  }
  if (s->smtp.need_login && s->smtp.tls != TlsPolicy::kRequire) {
    return base::Status::InvalidArgument(
        "MAIL_TLS is '" + value("MAIL_TLS") +
        "', but with a login (MAIL_NEED_CHECK Y) it must be require: the password is "
        "never sent without TLS");
  }
  const std::string verify = value("MAIL_TLS_VERIFY");
  // Unlike MAIL_TLS, this value is matched case-sensitively; an empty one leaves verification on.
  if (verify != "" && verify != "Y" && verify != "N") {
    return base::Status::InvalidArgument("MAIL_TLS_VERIFY is '" + verify + "'; it takes Y or N");
  }
  s->smtp.verify = verify != "N";
  s->smtp.ca_file = value("MAIL_TLS_CA_FILE");
  if (!s->smtp.ca_file.empty()) {
    std::error_code ec;
    std::ifstream probe(s->smtp.ca_file);
    // Opening alone is not enough, because a directory can be opened for reading on Linux; the
    // error_code overload keeps a file system error from throwing.
    if (!std::filesystem::is_regular_file(s->smtp.ca_file, ec) || !probe) {
      return base::Status::InvalidArgument("the CA file '" + s->smtp.ca_file +
                                           "' (MAIL_TLS_CA_FILE) cannot be read");
    }
  }
  const std::string hours = value("MAIL_RETRY_HOURS");
  if (!hours.empty()) {
    const auto h = Seconds(hours);
    // 8760 is 365 days of 24 hours. An empty value skips this block and keeps the present
    // retry_hours, but one made of spaces is refused.
    if (!h || *h > 8760) {
      return base::Status::InvalidArgument("MAIL_RETRY_HOURS is '" + hours +
                                           "'; it takes a whole number of hours from 1 to 8760");
    }
    s->retry_hours = *h;
  }
  return {};
}

base::Status LoadExtraSettings(const std::filesystem::path& database, MailSettings* s) {
  const auto values = ReadSettingCodes(database, ExtraSettingCodes());
  if (!values) return values.status();
  return ApplyExtraSettings(*values, s);
}

base::Status SetExtraSetting(const std::filesystem::path& database, const std::string& assignment) {
  const auto eq = assignment.find('=');
  std::string code = assignment.substr(0, eq);
  for (char& c : code) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<std::string> codes = ExtraSettingCodes();
  // The npos test also protects the later substr(eq + 1), which would otherwise wrap to 0 and take
  // the whole text as the value. Only the first '=' splits, so a CA file path may contain more.
  if (eq == std::string::npos || std::find(codes.begin(), codes.end(), code) == codes.end()) {
    return base::Status::InvalidArgument(
        "--set takes CODE=VALUE with CODE one of MAIL_TLS, MAIL_TLS_VERIFY, MAIL_TLS_CA_FILE, "
        "MAIL_RETRY_HOURS (other settings are set with the settings dialog or tarvo_admin "
        "set), not '" +
        assignment + "'");
  }
  const std::string value = assignment.substr(eq + 1);
  // The new value is laid over the stored ones and the combination is checked on a throwaway
  // MailSettings before anything is written. With MAIL_NEED_CHECK stored as "Y", MAIL_TLS=try is
  // therefore refused, while "MAIL_TLS=" is accepted and brings back the default.
  std::vector<std::string> read = codes;
  read.push_back("MAIL_NEED_CHECK");
  auto values = ReadSettingCodes(database, read);
  if (!values) return values.status();
  (*values)[code] = value;
  MailSettings probe;
  probe.smtp.need_login = (*values)["MAIL_NEED_CHECK"] == "Y";
  if (base::Status bad = ApplyExtraSettings(*values, &probe); !bad) return bad;
  return WriteSettingCode(database, code, value);
}

// An unusable value falls through instead of failing: "0" in interval and "120" in interval_time
// give 120.
int PassIntervalSeconds(const MailSettings& settings) {
  if (const auto s = Seconds(settings.interval)) return *s;
  if (const auto s = Seconds(settings.interval_time)) return *s;
  return 60;
}

}  // namespace tarvo::mailer
