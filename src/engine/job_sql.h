// The SQL texts that the report object sends to the report service. Every text
// value placed inside single quotes has its quotes doubled; every number placed
// in a query is checked to be a whole number before the text is built.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::engine {

// True when a job key may be placed in a query as a number: decimal digits,
// optionally preceded by one minus sign ("12", "-3"); false for the empty text
// and anything else.
bool IsJobKey(std::string_view text);

// The next-job query. `last_pk_no` is empty (start of the queue) or a whole
// number (the caller checks it with IsJobKey).
std::string NextJobQuery(const std::string& last_pk_no);

// The report-name query for a report code in a language.
std::string ReportNameQuery(const std::string& char_set, const std::string& report_code);

// The attachment query of a job; `mas_pk_no` must be a job key.
std::string AttachmentQuery(const std::string& mas_pk_no);

// The system-setting query for one key.
std::string SysSettingQuery(const std::string& set_id);

}  // namespace tarvo::engine
