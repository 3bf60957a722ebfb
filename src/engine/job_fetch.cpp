/*
 * Takes one job at a time from the report service into State().job and has its report produced.
 * fQuery drives the sequence: it stores the endpoint and character set, resets the job, prepares
 * the spreadsheet, fetches the job row, then runs the report and cleans up. The fetch makes up to
 * two further queries, for the report name and the attachments, and both depend on fields stored
 * from the row. The queries share QueryService and its status values, whereas the endpoint list is
 * built from the local database alone.
 */
#include "engine/job_fetch.h"

#include "base/log.h"
#include "base/process_state.h"
#include "engine/excel_session.h"
#include "engine/job_sql.h"
#include "engine/service_query.h"
#include "store/terms.h"
#include "sync/socket_settings.h"

#include <exception>
#include <utility>

namespace tarvo::engine {
namespace {

constexpr char kCrLf2[] = "\r\n\r\n";

// Gives the job its state before a fetch: mail wanted, fax not wanted, and no key, report,
// addresses or text. The user, organisation and location fields, ATTACHMENT_FLG and RESULT_TYPE
// are not touched here, so they keep their values until a job row replaces them.
void ResetJob(base::JobRecord& job) {
  job.PK_NO.clear();
  job.REPORT_CODE.clear();
  job.REPORT_NAME.clear();
  job.MAIL_FROM.clear();
  job.MAIL_TO.clear();
  job.MAIL_CC.clear();
  job.MAIL_BCC.clear();
  job.SUBJECT.clear();
  job.BODY.clear();
  job.FAX_NUMBER.clear();
  job.ATTACHMENTS.clear();
  job.NEED_MAIL = "Y";
  job.NEED_FAX = "N";
}

// The job row's columns in the order of JobRecord and the field each goes to;
// the message header, body and footer make up BODY, joined by blank lines.
struct JobColumn {
  const char* column;
  std::string base::JobRecord::*field;
  bool appended = false;  // joined to the field with kCrLf2 instead of replacing it
};
// The order matters in two places. USER_NAME must be stored before NAME, which falls back on it,
// and MSG_HEADER must come before MSG_BODY and MSG_FOOTER, because it replaces BODY while the
// other two add to it.
constexpr JobColumn kJobColumns[] = {
    {"PK_NO", &base::JobRecord::PK_NO},
    {"USER_ID", &base::JobRecord::USER_ID},
    {"USER_NAME", &base::JobRecord::USER_NAME},
    {"NAME", &base::JobRecord::NAME},
    {"ORG_ID", &base::JobRecord::ORG_ID},
    {"ORG_NAME", &base::JobRecord::ORG_NAME},
    {"LOC_ID", &base::JobRecord::LOC_ID},
    {"LOC_NAME", &base::JobRecord::LOC_NAME},
    {"REPORT_CODE", &base::JobRecord::REPORT_CODE},
    {"ATTACHMENT_FLG", &base::JobRecord::ATTACHMENT_FLG},
    {"NEED_MAIL", &base::JobRecord::NEED_MAIL},
    {"MAIL_FROM", &base::JobRecord::MAIL_FROM},
    {"MAIL_TO", &base::JobRecord::MAIL_TO},
    {"MAIL_CC", &base::JobRecord::MAIL_CC},
    {"MAIL_BCC", &base::JobRecord::MAIL_BCC},
    {"MSG_SUBJECT", &base::JobRecord::SUBJECT},
    {"MSG_HEADER", &base::JobRecord::BODY},
    {"MSG_BODY", &base::JobRecord::BODY, true},
    {"MSG_FOOTER", &base::JobRecord::BODY, true},
    {"NEED_FAX", &base::JobRecord::NEED_FAX},
    {"FAX_NUMBER", &base::JobRecord::FAX_NUMBER},
    {"RESULT_TYPE", &base::JobRecord::RESULT_TYPE},
};

// Stores the job row's columns, each as soon as it is read, so a missing
// column (the failure, naming it) leaves the earlier fields filled. An empty
// NAME takes USER_NAME.
base::Status StoreJobRow(const codec::Row& row, base::JobRecord& job) {
  for (const JobColumn& c : kJobColumns) {
    base::Result<std::string> value = RequireColumn(row, c.column);
    if (!value) return value.status();
    std::string& field = job.*c.field;
    if (c.appended) {
      // The separator is added even when a part is empty: header "Hi", an empty body and footer
      // "Bye" give "Hi", two blank-line separators in a row, then "Bye".
      field += kCrLf2 + *value;
    } else {
      field = std::move(*value);
    }
    // The test is on the field rather than the column name, and runs right after NAME is stored,
    // when USER_NAME already holds this row's value.
    if (c.field == &base::JobRecord::NAME && job.NAME.empty()) job.NAME = job.USER_NAME;
  }
  return {};
}

// The columns of an attachment row, joined by "&" into one entry of the list.
constexpr const char* kAttachmentColumns[] = {"URL", "DISP_FILE_NAME", "ATTACHUSER", "ATTACHPWD"};

// One entry of the job's attachment list; the first missing column is the failure.
base::Result<std::string> AttachmentItem(const codec::Row& row) {
  std::string item;
  for (const char* column : kAttachmentColumns) {
    base::Result<std::string> value = RequireColumn(row, column);
    if (!value) return value.status();
    // The pointer comparison is true for all but the first column, so an item has three separators
    // of its own even when values are empty: "u", "f", "" and "" give "u&f&&".
    if (column != kAttachmentColumns[0]) item += '&';
    item += *value;
  }
  return item;
}

// A value of the endpoint table; a null or missing one is a failure.
base::Result<std::string> EndpointValue(const store::QueryResult& endpoints, std::size_t row,
                                        const char* column) {
  std::optional<std::string> value = endpoints.Value(row, column);
  if (!value) {
    // Rows are counted from 1 in the log, so index 0 is reported as row 1.
    return base::Status::NotFound("Excel_WSDL row " + std::to_string(row + 1) +
                                  " has no value in " + column);
  }
  return std::move(*value);
}

}  // namespace

std::int16_t fQuery(const std::string& sPK_NO_WSDL, const std::string& sWSDL,
                    const std::string& sCHAR_SET, const std::string& sPK_NO_Last) {
  try {
    // Both values must be in the shared state before the fetch: the report-name query reads
    // gs_Char_Set from there, and the service calls go to the endpoint in gs_WSDL.
    base::State().gs_Char_Set = sCHAR_SET;
    base::State().gs_WSDL = sWSDL;
    ResetJob(base::State().job);
    // The spreadsheet is prepared before the service is asked, so when it is not available no job
    // is fetched.
    if (!PrepareExcel()) return -1;

    const std::int16_t fetched = fGet_Next_Job(sPK_NO_Last);
    if (fetched != 1) return fetched;

    // A job without a report code needs no report and still counts as a success, so 1 stands
    // unless RunReport or the clean-up changes it.
    std::int16_t result = 1;
    if (!base::State().job.REPORT_CODE.empty()) {
      result = RunReport(sPK_NO_WSDL, sWSDL, sCHAR_SET, base::State().job);
    }
    // A failed clean-up overrides the result of the report, even when the report itself was
    // produced.
    if (!CleanUpExcel()) result = -1;
    return result;
  } catch (const std::exception& e) {
    base::fWrite_Log(e.what());
    return -1;
  }
}

std::int16_t fGet_Next_Job(const std::string& sPK_NO_Last) {
  // The key goes into the SQL text without quotes, so anything but a whole number is refused
  // before the query is built. The empty text is allowed and means the start of the queue.
  if (!sPK_NO_Last.empty() && !IsJobKey(sPK_NO_Last)) {
    base::fWrite_Log("fGet_Next_Job: sPK_NO_Last is not a whole number: " + sPK_NO_Last);
    return -1;
  }
  try {
    codec::RowSetReader rows;
    const base::Result<QueryStatus> status = QueryService(NextJobQuery(sPK_NO_Last), rows);
    if (!status) {
      base::fWrite_Log(status.status().message());
      return -1;
    }
    if (*status == QueryStatus::kNoAnswer) {
      base::fWrite_Log(NoAnswerText());
      return -1;
    }
    // The decoder has logged why it gave no text; a text that is no row set
    // is logged here.
    if (*status == QueryStatus::kNotDecoded) return -1;
    if (*status == QueryStatus::kNotLoaded) {
      base::fWrite_Log("load xml error");
      return -1;
    }
    const std::optional<codec::Row> row = rows.FirstRow();
    // A row set without rows is the normal sign of an empty queue, so it gives 0 and logs nothing.
    if (!row) return 0;

    base::JobRecord& job = base::State().job;
    // The row is written straight into the shared job record, not into a copy, so a missing column
    // leaves a partly filled job behind with the result -1.
    if (base::Status stored = StoreJobRow(*row, job); !stored) {
      base::fWrite_Log(stored.message());
      return -1;
    }
    // The name is looked up only when there is a code. A failed lookup is logged by
    // fGet_Field_Value and leaves the name empty, but the job still counts as fetched.
    job.REPORT_NAME =
        job.REPORT_CODE.empty()
            ? std::string()
            : fGet_Field_Value(ReportNameQuery(base::State().gs_Char_Set, job.REPORT_CODE),
                               "REPORT_NAME");
    // As with the report name, a failure here gives an empty list and does not change the result
    // of the fetch.
    job.ATTACHMENTS = fGet_Attachments(job.PK_NO);
    return 1;
  } catch (const std::exception& e) {
    base::fWrite_Log(e.what());
    return -1;
  }
}

std::string fGet_Attachments(const std::string& sMasPK) {
  if (sMasPK.empty()) return {};
  // PK_NO came from the service's answer, so it is checked like a caller's key before it enters
  // the query as a bare number.
  if (!IsJobKey(sMasPK)) {
    base::fWrite_Log("fGet_Attachments: the job's PK_NO is not a whole number: " + sMasPK);
    return {};
  }
  try {
    codec::RowSetReader rows;
    const base::Result<QueryStatus> status = QueryService(AttachmentQuery(sMasPK), rows);
    if (!status) {
      base::fWrite_Log(status.status().message());
      return {};
    }
    if (*status == QueryStatus::kNoAnswer) {
      base::fWrite_Log(NoAnswerText());
      return {};
    }
    if (NoRowSet(*status)) {
      base::fWrite_Log("load xml error");
      return {};
    }
    std::string list;
    for (std::optional<codec::Row> row = rows.FirstRow(); row; row = row->Next()) {
      base::Result<std::string> item = AttachmentItem(*row);
      if (!item) {
        base::fWrite_Log(item.status().message());
        // One incomplete row discards the whole list, including the items already joined, so a
        // caller gets the full list or none.
        return {};
      }
      // An empty list reliably means the first row, since even an item of four empty values is
      // "&&&". Two rows therefore give "a&b&c&d<e&f&g&h".
      if (list.empty()) {
        list = std::move(*item);
      } else {
        list += "<" + *item;
      }
    }
    return list;
  } catch (const std::exception& e) {
    base::fWrite_Log(e.what());
    return {};
  }
}

std::string fGet_Field_Value(const std::string& sSQL, const std::string& sField) {
  try {
    codec::RowSetReader rows;
    const base::Result<QueryStatus> status = QueryService(sSQL, rows);
    if (!status) {
      base::fWrite_Log(status.status().message());
      return {};
    }
    if (*status == QueryStatus::kNoAnswer) {
      base::fWrite_Log(NoAnswerText());
      return {};
    }
    if (NoRowSet(*status)) {
      base::fWrite_Log(store::fGet_Terms_Name(32, "load xml error"));
      return {};
    }
    const std::optional<codec::Row> row = rows.FirstRow();
    // No row gives the same empty text as a failure, but without a log line.
    if (!row) return {};
    base::Result<std::string> value = RequireColumn(*row, sField);
    if (!value) {
      base::fWrite_Log(value.status().message());
      return {};
    }
    return std::move(*value);
  } catch (const std::exception& e) {
    base::fWrite_Log(e.what());
    return {};
  }
}

// Writes one WSDLS element for each row of the endpoint table. An empty table still gives a
// document with an empty DATA element, so an empty return value means failure and not a lack of
// endpoints.
std::string fGet_WSDL_CHAR() {
  try {
    std::string xml = "<?xml version='1.0' encoding='utf-8' ?>\r\n<DATA>\r\n";
    const base::Result<store::QueryResult> endpoints = sync::SelectEndpoints();
    if (!endpoints) {
      base::fWrite_Log(endpoints.status().message());
      return {};
    }
    for (std::size_t row = 0; row < endpoints->rows.size(); ++row) {
      // Checked in this order: the first value missing is the one the log names.
      base::Result<std::string> values[3] = {EndpointValue(*endpoints, row, "PK_NO"),
                                             EndpointValue(*endpoints, row, "WSDL"),
                                             EndpointValue(*endpoints, row, "CHAR_SET")};
      // The values are checked before any of them is used, because reading a failed Result would
      // be invalid; one missing value gives up the whole document.
      for (const auto& value : values) {
        if (!value) {
          base::fWrite_Log(value.status().message());
          return {};
        }
      }
      const std::string& pk_no = *values[0];
      const std::string& wsdl = *values[1];
      const std::string& char_set = *values[2];
      xml += "<WSDLS><PK_NO><![CDATA[" + pk_no + "]]></PK_NO><CHAR><![CDATA[" + char_set +
             "]]></CHAR><WSDL><![CDATA[" + wsdl + "]]></WSDL></WSDLS>\r\n";
    }
    xml += "</DATA>";
    return xml;
  } catch (const std::exception& e) {
    base::fWrite_Log(e.what());
    return {};
  }
}

}  // namespace tarvo::engine
