// The report run of the add-in's macro fMail_OpenModel_Query_Save_Report:
// checks the names, loads MODEL_PATH/<REPORT_CODE>.xml, binds the job's
// values into its query, has the service run it, and writes the rows to
// MAIL_FILE_PATH/<sPK_NO_WSDL>_<PK_NO>.xlsx through a pending file in the
// same folder (pending_file.h) that takes the final name only when complete.
// The answer is decoded, parsed and written row by row (rowset_stream.h), so
// the memory a report needs does not grow with its rows.
// Both folders must be absolute. On failure nothing is left behind.
// Not thread-safe (it uses the process-wide web-service state).
#pragma once

#include "codec/payload_stream.h"
#include "parts_folder.h"

#include <cstddef>
#include <memory>
#include <string>

namespace tarvo::addin {

// What fMail_Init read from the installation.
struct AddinSettings {
  bool initialised = false;
  std::string model_path;      // MODEL_PATH
  std::string mail_file_path;  // MAIL_FILE_PATH
  std::string service_password;
  // Where a small report keeps the workbook's temporary parts (parts_folder.h).
  PartsFolderPolicy parts = DefaultPartsFolderPolicy();
};

// The twelve macro arguments, in their order.
struct ReportArguments {
  std::string sPK_NO_WSDL, sWSDL, sCHAR_SET, PK_NO, USER_ID, USER_NAME, NAME, ORG_ID, ORG_NAME,
      LOC_ID, LOC_NAME, REPORT_CODE;
};

// Runs a query at the report service; the seam between the run and the web.
class QueryService {
 public:
  virtual ~QueryService() = default;
  // The zipped row-set payload that the service at wsdl answers for sql ("" when
  // it answers nothing). Throws std::exception with a description on failure.
  virtual std::string Query(const std::string& wsdl, const std::string& char_set,
                            const std::string& password, const std::string& sql) = 0;
  // The same answer as text to be read piece by piece; by default Query's
  // text. A service that can hand out its answer as it arrives overrides it.
  virtual std::unique_ptr<codec::PayloadSource> OpenQuery(const std::string& wsdl,
                                                   const std::string& char_set,
                                                   const std::string& password,
                                                   const std::string& sql) {
    return codec::StringPayload(Query(wsdl, char_set, password, sql));
  }
};

// The production service: the process's own clsws_zuRPT_OC4J, with the
// endpoint, character set and password placed in the process-wide state.
QueryService& WebServiceQuery();

struct ReportOutcome {
  bool produced = false;
  std::string path;      // the report file, when produced
  std::size_t rows = 0;  // data rows written
  std::string reason;    // why not, when not produced
};

ReportOutcome ProduceReport(const AddinSettings& settings, const ReportArguments& args,
                            QueryService& service);

// "<folder>/<name>" with exactly one '/' between them.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace tarvo::addin
