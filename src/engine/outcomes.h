// Job outcomes, housekeeping requests and lookups of the report object. Each
// routine sends to the endpoint held in gs_WSDL (the public members store
// their endpoint first), turns every failure into its result and a log line,
// and never throws.
#pragma once

#include <cstdint>
#include <string>

namespace tarvo::engine {

// Reports the current job as mailed (sType "3", message "OK") or failed (sType
// "4" with sMessage). 1 when the service answered 1; -1 otherwise, with
// "Modify Resutl_Type Error" logged for any other answer.
std::int16_t ReportMailSuccess();
std::int16_t ReportMailFail(const std::string& sMessage);

// Asks the service to purge queue data overdue by `days`. 1 once asked (an
// answer other than 1 logs "fDelete_OverTime_Data Error"); -1 when the call
// could not be made.
std::int16_t DeleteOverTimeData(const std::string& days);

// Asks the service to clear its temporary report data. True once asked.
bool DeleteExcelTemp();

// SET_STRING of the last row of QX_SYS_SETTING with SET_ID sSET_ID; empty for
// an empty key (nothing is sent), no row, or a failure.
std::string fGet_SYS_SETTING(const std::string& sSET_ID);

}  // namespace tarvo::engine
