// The settings the mail service works with, read from the report object's m_
// properties after fGet_Setting (which copies them from the installation's
// local settings table).
#pragma once

#include "base/status.h"
#include "delivery.h"
#include "report_object.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tarvo::mailer {

struct MailSettings {
  SmtpSettings smtp;  // MAIL_SMTP_SERVER, MAIL_SMTP_PORT, MAIL_NEED_CHECK, MAIL_USER, MAIL_PASSWORD
  std::string mail_from;      // MAIL_FROM: sender when a job names none
  std::string encoding;       // MAIL_ENCODING: charset of subject and body (empty: UTF-8)
  std::string file_path;      // MAIL_FILE_PATH: folder of the reports
  std::string interval;       // MAIL_INTERVAL: seconds between passes
  std::string interval_time;  // MAIL_INTERVAL_TIME
  std::string overtime_days;  // MAIL_OVERTIME_DAYS: reports older than this are removed
  std::string auto_start_service;  // MAIL_AUTO_START_SERVICE: "Y" enables the systemd unit
  std::string url_path;       // MAIL_URL_PATH: reports too big to attach are linked here
  bool attachment_url = false;  // MAIL_ATTACHMENT_URL "Y": the report always goes as a link
  int retry_hours = 48;       // MAIL_RETRY_HOURS
};

// The codes that ApplyExtraSettings reads.
std::vector<std::string> ExtraSettingCodes();

// Takes MAIL_TLS, MAIL_TLS_VERIFY, MAIL_TLS_CA_FILE and MAIL_RETRY_HOURS from
// `values` (absent: the default) into *s, whose smtp.need_login must be set.
// An invalid-argument failure naming the code and the value for a bad value.
base::Status ApplyExtraSettings(const std::map<std::string, std::string>& values, MailSettings* s);

// Calls fGet_Setting and reads the properties: the failure of a call, or an
// I/O failure when fGet_Setting answers that it could not read the settings.
base::Result<MailSettings> LoadMailSettings(ReportObject& report);

// Reads the codes of ExtraSettingCodes() from the installation's database
// and applies them (ApplyExtraSettings): the failure of either.
base::Status LoadExtraSettings(const std::filesystem::path& database, MailSettings* s);

// For `--set CODE=VALUE`: stores one of ExtraSettingCodes() in the database
// after checking the value as ApplyExtraSettings would (with the stored
// MAIL_NEED_CHECK). Invalid argument for a bad assignment or value, I/O when
// the database cannot be read or written.
base::Status SetExtraSetting(const std::filesystem::path& database, const std::string& assignment);

// Seconds to wait between two passes: MAIL_INTERVAL when it is a whole number
// of seconds above 0, else MAIL_INTERVAL_TIME when that is one (older
// installations kept the number there), else 60.
int PassIntervalSeconds(const MailSettings& settings);

}  // namespace tarvo::mailer
