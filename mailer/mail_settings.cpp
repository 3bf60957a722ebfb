// Loading the mail settings through the report object.
#include "mail_settings.h"

#include <charconv>

namespace tarvo::mailer {
namespace {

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

std::optional<MailSettings> LoadMailSettings(ReportObject& report, std::string* error) {
  const auto loaded = report.CallNumber("fGet_Setting", {}, error);
  if (!loaded) return std::nullopt;
  if (*loaded != 1) {
    *error = "fGet_Setting answered " + std::to_string(*loaded) + " (see the component's log)";
    return std::nullopt;
  }
  MailSettings s;
  struct Field {
    const char* property;
    std::string* target;
  };
  std::string need_check;
  const Field fields[] = {
      {"m_SMTP_Server", &s.smtp.server},          {"m_SMTP_Port", &s.smtp.port},
      {"m_SMTP_NeedCheck", &need_check},          {"m_Mail_User", &s.smtp.user},
      {"m_Mail_Password", &s.smtp.password},      {"m_Mail_From", &s.mail_from},
      {"m_Mail_Encoding", &s.encoding},
      {"m_MAIL_FILE_PATH", &s.file_path},         {"m_MAIL_INTERVAL", &s.interval},
      {"m_MAIL_INTERVAL_TIME", &s.interval_time},
      {"m_MAIL_OVERTIME_DAYS", &s.overtime_days},
      {"m_MAIL_AUTO_START_SERVICE", &s.auto_start_service},
  };
  for (const Field& f : fields) {
    std::string why;
    *f.target = report.GetText(f.property, &why);
    if (!why.empty()) {
      *error = why;
      return std::nullopt;
    }
  }
  s.smtp.need_login = need_check == "Y";
  return s;
}

int PassIntervalSeconds(const MailSettings& settings) {
  if (const auto s = Seconds(settings.interval)) return *s;
  if (const auto s = Seconds(settings.interval_time)) return *s;
  return 60;
}

}  // namespace tarvo::mailer
