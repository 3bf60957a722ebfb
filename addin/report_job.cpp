/*
 * Turns one set of macro arguments into an .xlsx file, or into an outcome that carries the reason
 * there is none. ProduceReport checks arguments and settings, loads the model and binds its query
 * before it asks the QueryService, so a bad name or model costs no call to the service. WriteRows
 * then pulls rows from the payload into a pending file and commits it. The production service
 * passes endpoint, character set and password through base::State(), which the whole process
 * shares, so runs must not overlap.
 */
#include "report_job.h"

#include "automation/error.h"
#include "base/process_state.h"
#include "codec/payload_stream.h"
#include "parts_folder.h"
#include "pending_file.h"
#include "query_binding.h"
#include "report_model.h"
#include "rowset_stream.h"
#include "safe_name.h"
#include "tarvo/clsws_zuRPT_OC4J.h"
#include "webservice/transport.h"
#include "xlsx_report.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace tarvo::addin {
namespace {

// Overrides Query alone, so OpenQuery's default applies and the complete answer text is held in
// memory while its rows are read.
class WebService final : public QueryService {
 public:
  std::string Query(const std::string& wsdl, const std::string& char_set,
                    const std::string& password, const std::string& sql) override {
    // All three are set again on every call, because one service object, made at the first query,
    // is kept in the state for later jobs.
    auto& state = base::State();
    state.gs_WSDL = wsdl;
    state.gs_Char_Set = char_set;
    state.gs_Service_Password = password;
    if (!state.go_WebService) state.go_WebService = std::make_shared<clsws_zuRPT_OC4J>();
    try {
      // Rethrown as a std::exception, as QueryService promises; ProduceReport turns its what()
      // into the outcome's reason.
      return state.go_WebService->wsm_Get_RstZipUnicode(sql, "0", "0", "");
    } catch (const automation::AutomationError& e) {
      throw std::runtime_error("the report service refused the query: " + e.description());
    }
  }
};

ReportOutcome Refuse(std::string reason) {
  ReportOutcome o;
  o.reason = std::move(reason);
  return o;
}

// Reads the rows of the answer and writes them to the job's report file.
ReportOutcome WriteRows(const AddinSettings& settings, const ReportArguments& a,
                        const ReportModel& model, codec::PayloadSource& payload) {
  // Keeps the model's order and repeats: an element named by two columns is asked for twice.
  std::vector<std::string> columns;
  columns.reserve(model.columns.size());
  for (const ColumnSpec& column : model.columns) columns.push_back(column.name);
  RowSetStream rows(payload, columns);
  // Up to the first row before any file is made, so an answer that is no row
  // set at all leaves nothing behind to clean up.
  if (!rows.Open()) return Refuse(*rows.Error());

  const std::string final_path =
      JoinPath(settings.mail_file_path, a.sPK_NO_WSDL + "_" + a.PK_NO + ".xlsx");
  // From here on, an early return or an exception destroys the file object, which discards
  // whatever was not committed.
  const auto file = PendingFile::Create(final_path);
  if (!file) return Refuse(file.status().message());
  const std::string subtitle = "User: " + a.USER_NAME + " (" + a.USER_ID +
                               ")    Organisation: " + a.ORG_NAME + " (" + a.ORG_ID + ")";
  // Worked example with the default limit of 64 MiB and each element used once: 4000 characters
  // give a bound of about 36 MB, which may go to memory; 8000 give about 73 MB, so the result is
  // nullopt and the writer gets a null folder.
  const auto parts_folder = ChoosePartsFolder(
      WorkbookPartsBound(payload.size(), model, subtitle.size()), settings.parts);
  const auto written = WriteXlsxReport((*file)->write_path(), model, subtitle, rows,
                                       parts_folder ? parts_folder->c_str() : nullptr);
  if (!written) return Refuse(written.status().message());
  if (const base::Status committed = (*file)->Commit(); !committed) {
    return Refuse(committed.message());
  }
  // Filled only after Commit() succeeded, so produced means the report stands under its final
  // name.
  ReportOutcome outcome;
  outcome.rows = *written;
  outcome.produced = true;
  outcome.path = final_path;
  return outcome;
}

}  // namespace

QueryService& WebServiceQuery() {
  static WebService service;
  return service;
}

// "/m" and "/m/" with "R1.xml" both give "/m/R1.xml"; an empty folder gives the bare, relative
// name.
std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

ReportOutcome ProduceReport(const AddinSettings& settings, const ReportArguments& a,
                            QueryService& service) {
  if (!settings.initialised) return Refuse("fMail_Init has not run in this spreadsheet host");
  // These three become parts of file names: REPORT_CODE picks the model, the other two name the
  // report. They are checked before any path is built from them.
  const struct {
    const char* name;
    const std::string& value;
  } names[] = {{"REPORT_CODE", a.REPORT_CODE}, {"PK_NO", a.PK_NO}, {"sPK_NO_WSDL", a.sPK_NO_WSDL}};
  for (const auto& n : names) {
    if (!IsSafeFileNamePart(n.value)) {
      return Refuse(
          std::string("the ") + n.name + " '" + Printable(n.value) +
          "' is refused: only letters, digits, '_', '-' and '.' (no '..') may name a file");
    }
  }
  if (settings.model_path.empty()) return Refuse("the setting MODEL_PATH is empty");
  if (settings.mail_file_path.empty()) return Refuse("the setting MAIL_FILE_PATH is empty");
  // A relative folder would depend on the folder the host happened to be
  // started in.
  for (const auto& [code, folder] : {std::pair{"MODEL_PATH", &settings.model_path},
                                     std::pair{"MAIL_FILE_PATH", &settings.mail_file_path}}) {
    // front() needs a non-empty string, which the two checks above guarantee.
    if (folder->front() != '/') {
      return Refuse(std::string("the setting ") + code + " '" + Printable(*folder) +
                    "' is not an absolute folder");
    }
  }
  // With the error_code form, a missing or unreadable folder gives false instead of an exception.
  std::error_code ec;
  if (!std::filesystem::is_directory(settings.mail_file_path, ec)) {
    return Refuse("the report folder MAIL_FILE_PATH " + settings.mail_file_path +
                  " is not a folder");
  }

  const auto model = LoadReportModel(JoinPath(settings.model_path, a.REPORT_CODE + ".xml"));
  if (!model) return Refuse(model.status().message());

  // Only these names can be bound; sCHAR_SET goes by CHAR_SET. A USER_NAME of O'Neil turns
  // :USER_NAME into 'O''Neil'.
  const BindValues values{
      {"PK_NO", a.PK_NO},       {"USER_ID", a.USER_ID},   {"USER_NAME", a.USER_NAME},
      {"NAME", a.NAME},         {"ORG_ID", a.ORG_ID},     {"ORG_NAME", a.ORG_NAME},
      {"LOC_ID", a.LOC_ID},     {"LOC_NAME", a.LOC_NAME}, {"REPORT_CODE", a.REPORT_CODE},
      {"CHAR_SET", a.sCHAR_SET}};
  const std::string sql = BindQuery(model->query, values);

  std::unique_ptr<codec::PayloadSource> payload;
  try {
    payload = service.OpenQuery(a.sWSDL, a.sCHAR_SET, settings.service_password, sql);
  } catch (const std::exception& e) {
    return Refuse(e.what());
  }
  if (!payload || payload->size() == 0) return Refuse("NO Return Value From Webservice!");
  try {
    return WriteRows(settings, a, *model, *payload);
  } catch (const std::exception& e) {
    // The answer broke off, or memory ran out; the pending file is gone.
    return Refuse(e.what());
  }
}

}  // namespace tarvo::addin
