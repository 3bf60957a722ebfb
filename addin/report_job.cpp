#include "report_job.h"

#include "automation/error.h"
#include "codec/rowset.h"
#include "engine/process_state.h"
#include "query_binding.h"
#include "report_model.h"
#include "safe_name.h"
#include "tarvo/clsws_zuRPT_OC4J.h"
#include "webservice/transport.h"
#include "xlsx_report.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdlib.h>
#include <unistd.h>

namespace tarvo::addin {
namespace {

class WebService final : public QueryService {
 public:
  std::string Query(const std::string& wsdl, const std::string& char_set,
                    const std::string& password, const std::string& sql) override {
    auto& state = engine::State();
    state.gs_WSDL = wsdl;
    state.gs_Char_Set = char_set;
    state.gs_Service_Password = password;
    if (!state.go_WebService) state.go_WebService = std::make_shared<clsws_zuRPT_OC4J>();
    try {
      return state.go_WebService->wsm_Get_RstZipUnicode(sql, "0", "0", "");
    } catch (const automation::AutomationError& e) {
      throw std::runtime_error("the report service refused the query: " + e.description());
    }
  }
};

// The rows of a decoded row set, in document order.
class RowSetRows final : public RowSource {
 public:
  explicit RowSetRows(const codec::RowSetReader& reader) : reader_(reader) {}
  bool Next() override {
    current_ = started_ ? (current_ ? current_->Next() : std::nullopt) : reader_.FirstRow();
    started_ = true;
    return current_.has_value();
  }
  std::optional<std::string> Value(std::string_view column) const override {
    return current_ ? current_->Column(column) : std::nullopt;
  }

 private:
  const codec::RowSetReader& reader_;
  std::optional<codec::Row> current_;
  bool started_ = false;
};

// A reserved temporary name beside the report; removed unless Keep() is
// called after a successful rename.
class TempFile {
 public:
  explicit TempFile(const std::string& final_path) {
    const auto slash = final_path.rfind('/');
    std::string pattern =
        final_path.substr(0, slash + 1) + "." + final_path.substr(slash + 1) + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) {
      ::close(fd);
      path_ = pattern;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  void Keep() { path_.clear(); }

 private:
  std::string path_;
  std::string error_;
};

ReportOutcome Refuse(std::string reason) {
  ReportOutcome o;
  o.reason = std::move(reason);
  return o;
}

}  // namespace

QueryService& WebServiceQuery() {
  static WebService service;
  return service;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

ReportOutcome ProduceReport(const AddinSettings& settings, const ReportArguments& a,
                            QueryService& service) {
  if (!settings.initialised) return Refuse("fMail_Init has not run in this spreadsheet host");
  const struct {
    const char* name;
    const std::string& value;
  } names[] = {{"REPORT_CODE", a.REPORT_CODE}, {"PK_NO", a.PK_NO}, {"sPK_NO_WSDL", a.sPK_NO_WSDL}};
  for (const auto& n : names) {
    if (!IsSafeFileNamePart(n.value)) {
      return Refuse(
          std::string("the ") + n.name + " '" + n.value +
          "' is refused: only letters, digits, '_', '-' and '.' (no '..') may name a file");
    }
  }
  if (settings.model_path.empty()) return Refuse("the setting MODEL_PATH is empty");
  if (settings.mail_file_path.empty()) return Refuse("the setting MAIL_FILE_PATH is empty");
  std::error_code ec;
  if (!std::filesystem::is_directory(settings.mail_file_path, ec)) {
    return Refuse("the report folder MAIL_FILE_PATH " + settings.mail_file_path +
                  " is not a folder");
  }

  std::string error;
  const auto model = LoadReportModel(JoinPath(settings.model_path, a.REPORT_CODE + ".xml"), &error);
  if (!model) return Refuse(error);

  const BindValues values{
      {"PK_NO", a.PK_NO},       {"USER_ID", a.USER_ID},   {"USER_NAME", a.USER_NAME},
      {"NAME", a.NAME},         {"ORG_ID", a.ORG_ID},     {"ORG_NAME", a.ORG_NAME},
      {"LOC_ID", a.LOC_ID},     {"LOC_NAME", a.LOC_NAME}, {"REPORT_CODE", a.REPORT_CODE},
      {"CHAR_SET", a.sCHAR_SET}};
  const std::string sql = BindQuery(model->query, values);

  std::string payload;
  try {
    payload = service.Query(a.sWSDL, a.sCHAR_SET, settings.service_password, sql);
  } catch (const std::exception& e) {
    return Refuse(e.what());
  }
  if (payload.empty()) return Refuse("NO Return Value From Webservice!");
  codec::RowSetReader reader;
  if (!reader.Load(codec::fUnZip_Rst(payload))) {
    return Refuse("load xml error: the service's answer is not a row set");
  }

  const std::string final_path =
      JoinPath(settings.mail_file_path, a.sPK_NO_WSDL + "_" + a.PK_NO + ".xlsx");
  TempFile temp(final_path);
  if (temp.path().empty()) {
    return Refuse("no temporary file can be created beside " + final_path + ": " + temp.error());
  }
  RowSetRows rows(reader);
  const std::string subtitle = "User: " + a.USER_NAME + " (" + a.USER_ID +
                               ")    Organisation: " + a.ORG_NAME + " (" + a.ORG_ID + ")";
  ReportOutcome outcome;
  if (!WriteXlsxReport(temp.path(), *model, subtitle, rows, &outcome.rows, &error)) {
    return Refuse(error);
  }
  if (std::rename(temp.path().c_str(), final_path.c_str()) != 0) {
    return Refuse("the report cannot be moved to " + final_path + ": " + std::strerror(errno));
  }
  temp.Keep();
  outcome.produced = true;
  outcome.path = final_path;
  return outcome;
}

}  // namespace tarvo::addin
