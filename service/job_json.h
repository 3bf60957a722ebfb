// A job for the queue as business programs send it: a JSON object with the
// queue's columns (Excel_Param_Mas_Buffer) and an attachment list.
//
//   {"MAIL_TO": "alice@example.com", "MSG_SUBJECT": "Sales", "REPORT_CODE": "SALES_MONTHLY",
//    "ATTACHMENTS": [{"URL": "https://files.example.com/a.pdf", "DISP_FILE_NAME": "a.pdf"}]}
//
// Names are matched without case. Values are JSON strings (whole numbers are
// taken as their decimal text; null is the same as leaving the field out).
// PK_NO and the service's own columns (RESULT_TYPE, CREATE_TIME, FAIL_COUNT,
// LAST_MESSAGE) are not accepted: the service sets them.
#pragma once

#include "base/status.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarvo::service {

struct NewAttachment {
  std::string url, disp_file_name, attach_user, attach_pwd;
};

struct NewJob {
  // (column, value) in the order of the queue's columns; only the fields given.
  std::vector<std::pair<std::string, std::string>> columns;
  std::vector<NewAttachment> attachments;
};

// The largest request body the parser takes.
inline constexpr std::size_t kMaxJobJsonBytes = 4 * 1024 * 1024;

// The checked job, or an invalid-argument failure (a message for the caller)
// when the text is not a JSON object, names an unknown field or one twice, has a value
// of the wrong type or too long (message fields 1 MiB, the other fields 4000
// bytes, attachment URLs 8192 bytes, at most 100 attachments), a REPORT_CODE
// with path characters, no MAIL_TO while NEED_MAIL is "Y" (the default), or
// an attachment without URL or with the list's separators ('<', and '&'
// outside the password) in its fields.
base::Result<NewJob> ParseJobJson(std::string_view text);

}  // namespace tarvo::service
