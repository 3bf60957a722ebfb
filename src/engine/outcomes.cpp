/*
 * Reports how a job ended, asks the service for housekeeping and reads system settings, all
 * through the shared client in State().go_WebService. The requests get the client from Client(),
 * while the setting lookup goes through QueryService, which makes the same check. A missing client
 * or an exception is logged and becomes the failure value, so callers see only the result.
 */
#include "engine/outcomes.h"

#include "base/log.h"
#include "base/process_state.h"
#include "engine/job_sql.h"
#include "engine/service_query.h"
#include "tarvo/clsws_zuRPT_OC4J.h"

#include <exception>
#include <stdexcept>

namespace tarvo::engine {
namespace {

// The client; a not-found failure when there is none (fInit has not run since
// the last teardown).
base::Result<clsws_zuRPT_OC4J*> Client() {
  if (!base::State().go_WebService) {
    return base::Status::NotFound("There is no web-service client: fInit has not been called");
  }
  // The pointer is borrowed: State() keeps ownership, so it must not be kept beyond a reset of
  // go_WebService.
  return base::State().go_WebService.get();
}

std::int16_t ReportMailOperation(const std::string& type, const std::string& message) {
  try {
    const auto client = Client();
    if (!client) {
      base::fWrite_Log(client.status().message());
      return -1;
    }
    // The job is identified by PK_NO in the shared state, so the outcome must be reported before
    // that record is reset or filled with another job.
    if ((*client)->wsm_Report_Mail_Operation(type, base::State().job.PK_NO, message) == 1) return 1;
    base::fWrite_Log("Modify Resutl_Type Error");
  } catch (const std::exception& e) {
    base::fWrite_Log(e.what());
  }
  return -1;
}

}  // namespace

std::int16_t ReportMailSuccess() { return ReportMailOperation("3", "OK"); }

std::int16_t ReportMailFail(const std::string& sMessage) {
  return ReportMailOperation("4", sMessage);
}

std::int16_t DeleteOverTimeData(const std::string& days) {
  try {
    const auto client = Client();
    if (!client) {
      base::fWrite_Log(client.status().message());
      return -1;
    }
    // This is the operation used for mail outcomes, with type "0" and the number of days in the
    // place of the job key. An answer other than 1 is only logged and the result stays 1, because
    // the request did reach the service.
    if ((*client)->wsm_Report_Mail_Operation("0", days, "") != 1) {
      base::fWrite_Log("fDelete_OverTime_Data Error");
    }
    return 1;
  } catch (const std::exception& e) {
    base::fWrite_Log(e.what());
    return -1;
  }
}

bool DeleteExcelTemp() {
  try {
    const auto client = Client();
    if (!client) {
      base::fWrite_Log(client.status().message());
      return false;
    }
    (*client)->wsm_Report_Delete_Excel_Temp("");
    // The answer of the service is not looked at; true means only that the call returned without
    // an exception.
    return true;
  } catch (const std::exception& e) {
    base::fWrite_Log(e.what());
    return false;
  }
}

std::string fGet_SYS_SETTING(const std::string& sSET_ID) {
  if (sSET_ID.empty()) return {};
  const std::string query = SysSettingQuery(sSET_ID);
  try {
    codec::RowSetReader rows;
    const base::Result<QueryStatus> status = QueryService(query, rows);
    if (!status) {
      base::fWrite_Log(status.status().message());
      return {};
    }
    if (*status == QueryStatus::kNoAnswer) {
      base::fWrite_Log(NoAnswerText());
      return {};
    }
    if (NoRowSet(*status)) {
      base::fWrite_Log("load xml error " + query);
      return {};
    }
    std::string value;
    for (std::optional<codec::Row> row = rows.FirstRow(); row; row = row->Next()) {
      base::Result<std::string> column = RequireColumn(*row, "SET_STRING");
      if (!column) {
        base::fWrite_Log(column.status().message());
        return {};
      }
      // Each row replaces the value before it, so rows "A" and "B" give "B". A later row without
      // the column discards what was read and gives the empty text.
      value = std::move(*column);
    }
    return value;
  } catch (const std::exception& e) {
    base::fWrite_Log(e.what());
    return {};
  }
}

}  // namespace tarvo::engine
