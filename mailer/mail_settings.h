// The settings the mail service works with, read from the report object's m_
// properties after fGet_Setting (which copies them from the installation's
// local settings table).
#pragma once

#include "delivery.h"
#include "report_object.h"

#include <optional>
#include <string>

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
};

// Calls fGet_Setting and reads the properties. nullopt with *error when the
// load failed.
std::optional<MailSettings> LoadMailSettings(ReportObject& report, std::string* error);

// Seconds to wait between two passes: MAIL_INTERVAL when it is a whole number
// of seconds above 0, else MAIL_INTERVAL_TIME when that is one (older
// installations kept the number there), else 60.
int PassIntervalSeconds(const MailSettings& settings);

}  // namespace tarvo::mailer
