#include "service/report_service.h"

#include "service/job_queue.h"
#include "service/row_upsert.h"
#include "service/rowset_query.h"
#include "service/soap_message.h"
#include "service/sql_dialect.h"

#include <sodium.h>

#include <cctype>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <strings.h>

#ifndef TARVO_SERVICE_VERSION
#define TARVO_SERVICE_VERSION "0"
#endif

namespace tarvo::service {

struct ReportService::Operation {
  std::string_view name;
  std::string (ReportService::*handler)(const SoapRequest&);
};

namespace {

std::string Required(const SoapRequest& r, std::string_view name) {
  auto value = r.Arg(name);
  if (!value)
    throw ClientFault(r.operation() + ": the argument " + std::string(name) + " is missing");
  return *value;
}

std::string OptionalArg(const SoapRequest& r, std::string_view name) {
  return r.Arg(name).value_or("");
}

// A whole number written with decimal digits only.
std::optional<int64_t> WholeNumber(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t v = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

// A job key: digits with an optional leading minus sign.
std::optional<int64_t> JobKey(std::string_view text) {
  if (!text.empty() && text[0] == '-') {
    auto v = WholeNumber(text.substr(1));
    return v ? std::optional<int64_t>(-*v) : std::nullopt;
  }
  return WholeNumber(text);
}

bool TruthText(std::string_view text) {
  for (std::string_view t : {"1", "-1", "true", "y", "yes"}) {
    if (text.size() == t.size() && strncasecmp(text.data(), t.data(), t.size()) == 0) return true;
  }
  return false;
}

// Text of the first child element of root with that name (case-insensitive).
std::optional<std::string> ChildText(pugi::xml_node root, std::string_view name) {
  for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && strcasecmp(c.name(), std::string(name).c_str()) == 0)
      return std::string(c.text().get());
  }
  return std::nullopt;
}

void ParseArgumentXml(const SoapRequest& r, std::string_view arg, pugi::xml_document& doc) {
  std::string text = Required(r, arg);
  pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size());
  if (!parsed || !doc.document_element())
    throw ClientFault(r.operation() + ": " + std::string(arg) +
                      " is not well-formed XML: " + parsed.description());
}

// The child elements of params as values of the ":NAME" parameters.
NamedParams ParameterValues(pugi::xml_node params) {
  NamedParams values;
  for (pugi::xml_node c = params.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) values.emplace_back(c.name(), c.text().get());
  }
  return values;
}

// The first column of the first row of a query, if there is a row.
std::optional<std::string> FirstValue(SqlSession& session, std::string_view sql,
                                      const SqlParams& params) {
  auto rows = session.Query(sql, params);
  if (!rows->Next()) return std::nullopt;
  return rows->Text(0);
}

const SaveTable kReportTable{
    "excel_report",
    {"report_code", "char_set", "REPORT_NAME", "SORT_NO", "MODEL_FILE", "REPORT_SQL"},
    {"report_code", "char_set"}};
const SaveTable kFieldTable{
    "Excel_Report_Field",
    {"REPORT_CODE", "CHAR_SET", "FIELD_NO", "FIELD_NAME", "FIELD_CAPTION", "FIELD_TYPE"},
    {"REPORT_CODE", "CHAR_SET", "FIELD_NO"}};
const SaveTable kLocRightTable{
    "Excel_LOC_Right", {"USER_NO", "LOC_ID", "LOC_NAME"}, {"USER_NO", "LOC_ID"}};
const SaveTable kReportRightTable{
    "Excel_Report_Right", {"USER_NO", "REPORT_CODE", "RIGHT_LEVEL"}, {"USER_NO", "REPORT_CODE"}};
const SaveTable kCharsetTable{
    "excel_charset", {"char_set", "DESCRIPTION", "SORT_NO"}, {"char_set"}};
const SaveTable kTermsTable{
    "excel_terms", {"CHAR_SET", "TERMS_NO", "TERMS_MODEL", "TERMS_NAME"}, {"CHAR_SET", "TERMS_NO"}};

}  // namespace

ReportService::ReportService(std::shared_ptr<SqlDatabase> db, CredentialCheck credentials,
                             std::chrono::milliseconds query_time_limit,
                             std::chrono::seconds lease_time, const SecretBox* secrets)
    : db_(std::move(db)),
      credentials_(std::move(credentials)),
      query_time_limit_(query_time_limit),
      lease_time_(lease_time),
      readers_([db = db_] { return db->OpenReader(); }),
      writers_([db = db_] { return db->OpenWriter(); }),
      secrets_(secrets) {
  if (db_->dialect() == SqlDialect::kSqlite)
    commits_ = std::make_unique<GroupCommit>([db = db_] { return db->OpenDeferredWriter(); },
                                             [db = db_] { db->FlushCommits(); });
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
}

const ReportService::Operation* ReportService::FindOperation(std::string_view name) {
  using S = ReportService;
  static const Operation kOperations[] = {
      {"User_Check", &S::UserCheck},
      {"Get_Constant", &S::GetConstant},
      {"Get_GLRPT_Data", &S::GetGLRPTData},
      {"Get_RstZipUnicode", &S::GetRstZipUnicode},
      {"Report_SaveUnicode", &S::ReportSave},
      {"Report_Field_Save", &S::ReportFieldSave},
      {"Report_Import_SaveUnicode", &S::ReportImportSave},
      {"Report_LOC_SaveUnicode", &S::ReportLOCSave},
      {"GetReport_Right", &S::GetReportRight},
      {"GetLOC_Right", &S::GetLOCRight},
      {"Report_ReOrder", &S::ReportReOrder},
      {"Report_Right_SaveUnicode", &S::ReportRightSave},
      {"Report_DeleteReports", &S::ReportDeleteReports},
      {"OutTime_Check", &S::OutTimeCheck},
      {"OutTime_Modify", &S::OutTimeModify},
      {"Report_GEORight", &S::ReportGEORight},
      {"Charset_Save", &S::CharsetSave},
      {"Report_Term_SaveUnicode", &S::ReportTermSave},
      {"Get_FinanceData", &S::GetFinanceData},
      {"Version", &S::Version},
      {"Report_GetTime", &S::ReportGetTime},
      {"Report_Run_PLSQL", &S::ReportRunPLSQL},
      {"Report_Delete_Excel_Temp", &S::ReportDeleteExcelTemp},
      {"Report_Mail_Operation", &S::ReportMailOperation},
      {"Excel_Setting_Save", &S::ExcelSettingSave},
  };
  for (const Operation& op : kOperations) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

HttpAnswer ReportService::Handle(std::string_view request_body) {
  std::string operation = "(no operation)";
  auto fail = [&](const SoapFault& fault) {
    // Failures on the service's side are the operator's business; refused
    // requests are the client's and are only answered. Neither carries the
    // request's arguments, so no password or query text reaches the log.
    if (fault.code() == SoapFault::Code::kServer)
      std::fprintf(stderr, "tarvo_report_service: %s failed: %s\n", operation.c_str(),
                   fault.what());
    return HttpAnswer{500, BuildSoapFault(fault)};
  };
  try {
    SoapRequest request = SoapRequest::Parse(request_body);
    operation = request.operation();
    std::string result = Dispatch(request);
    return {200, BuildSoapResponse(request.operation(), result)};
  } catch (const SoapFault& fault) {
    return fail(fault);
  } catch (const SqlError& e) {
    return fail(ServerFault(std::string("database failure: ") + e.what()));
  } catch (const std::exception& e) {
    return fail(ServerFault(std::string("internal failure: ") + e.what()));
  }
}

std::string ReportService::Dispatch(const SoapRequest& request) {
  const Operation* op = FindOperation(request.operation());
  const OperationEntry* entry = FindOperationEntry(request.operation());
  if (!op || !entry) throw ClientFault("unknown operation '" + request.operation() + "'");
  if (entry->credentials != Credentials::kNone) {
    if (!credentials_.configured())
      throw ClientFault("access denied: the service has no password configured");
    const char* user_element =
        entry->credentials == Credentials::kUserNo ? "sUser_NO" : "sUser_Code";
    auto user = request.Arg(user_element);
    auto password = request.Arg("sPassword");
    if (!user || !password || !credentials_.Accepts(*user, *password))
      throw ClientFault("access denied");
  }
  return (this->*(op->handler))(request);
}

// --- Queries -----------------------------------------------------------------

// sSQL is one select in the service's dialect. sUser_NO, sReport_NO and
// sReport_Param are accepted and not used (clients send "0", "0" and "").
std::string ReportService::GetRstZipUnicode(const SoapRequest& r) {
  std::string sql = Required(r, "sSQL");
  auto conn = readers_.Acquire();
  RowSetPayloadBuilder payload;
  RunClientSelect(*conn, sql, {query_time_limit_, &stopping_}, {}, payload, secrets_);
  return payload.Finish();
}

std::string ReportService::ReportGetTime(const SoapRequest&) {
  return CurrentJobTime().local_text;
}

std::string ReportService::Version(const SoapRequest&) {
  return "tarvo_report_service " TARVO_SERVICE_VERSION;
}

// "1" when p_UserName is an active user whose stored password hash verifies
// p_PassWord, "0" otherwise.
std::string ReportService::UserCheck(const SoapRequest& r) {
  std::string user = Required(r, "p_UserName");
  std::string password = Required(r, "p_PassWord");
  std::string hash;
  {
    auto conn = writers_.Acquire();
    auto found = FirstValue(
        *conn, "SELECT PASSWORD_HASH FROM Excel_User WHERE USER_NAME = ? AND ACTIVE = 'Y'",
        {user});
    if (!found) return "0";
    hash = *found;
  }
  if (hash.empty()) return "0";
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0 ? "1" : "0";
}

// The caption of a constant value in a language, or p_Con_Def when the service
// has none.
std::string ReportService::GetConstant(const SoapRequest& r) {
  std::string charset = Required(r, "p_CharSet");
  std::string code = Required(r, "p_Con_Code");
  std::string value = Required(r, "p_Con_Value");
  std::string fallback = OptionalArg(r, "p_Con_Def");
  auto conn = writers_.Acquire();
  return FirstValue(*conn,
                    "SELECT CON_NAME FROM Excel_Constant WHERE CHAR_SET = ? AND CON_CODE = ? AND "
                    "CON_VALUE = ?",
                    {charset, code, value})
      .value_or(fallback);
}

// sXML: <GLRPT><ORG_ID>..</ORG_ID><PERIOD>..</PERIOD></GLRPT>; answers the
// zipped row set of that organisation's ledger lines for the period.
std::string ReportService::GetGLRPTData(const SoapRequest& r) {
  pugi::xml_document doc;
  ParseArgumentXml(r, "sXML", doc);
  auto org = ChildText(doc.document_element(), "ORG_ID");
  auto period = ChildText(doc.document_element(), "PERIOD");
  if (!org || !period)
    throw ClientFault("Get_GLRPT_Data: sXML must hold the elements ORG_ID and PERIOD");
  auto conn = writers_.Acquire();
  try {
    auto rows = conn->Query(
        "SELECT ORG_ID, PERIOD, ACCOUNT_NO, ACCOUNT_NAME, DEBIT, CREDIT FROM Excel_GL_Data WHERE "
        "ORG_ID = ? AND PERIOD = ? ORDER BY ACCOUNT_NO",
        {*org, *period});
    RowSetPayloadBuilder payload;
    WriteRowSet(*rows, payload, secrets_);
    return payload.Finish();
  } catch (const SqlError& e) {
    throw ServerFault(e.what());
  }
}

// Runs the stored query (REPORT_SQL) of report sReport_NO in language
// sChar_Set for user sUser_NO, who needs a right on the report. The child
// elements of sXML (<PARAMS><NAME>value</NAME>..</PARAMS>) fill the query's
// parameters :NAME. sReport_Param is not used.
std::string ReportService::GetFinanceData(const SoapRequest& r) {
  std::string charset = Required(r, "sChar_Set");
  std::string user = Required(r, "sUser_NO");
  std::string report = Required(r, "sReport_NO");
  std::string params_text = OptionalArg(r, "sXML");
  pugi::xml_document params;
  if (!params_text.empty()) ParseArgumentXml(r, "sXML", params);

  std::string sql;
  {
    auto conn = writers_.Acquire();
    if (!FirstValue(*conn,
                    "SELECT RIGHT_LEVEL FROM Excel_Report_Right WHERE USER_NO = ? AND "
                    "REPORT_CODE = ? AND RIGHT_LEVEL > 0",
                    {user, report}))
      throw ClientFault("access denied: user " + user + " has no right on report " + report);
    auto stored = FirstValue(
        *conn, "SELECT REPORT_SQL FROM excel_report WHERE report_code = ? AND char_set = ?",
        {report, charset});
    if (!stored) throw ClientFault("Get_FinanceData: no report " + report + " in " + charset);
    sql = *stored;
  }
  if (sql.empty()) throw ClientFault("Get_FinanceData: report " + report + " has no query");
  if (TranslatedQuery query = TranslateSelect(sql); !query.error.empty())
    throw ServerFault("the stored query of report " + report + " is refused: " + query.error);
  NamedParams values;
  if (params.document_element()) values = ParameterValues(params.document_element());
  auto conn = readers_.Acquire();
  try {
    RowSetPayloadBuilder payload;
    RunClientSelect(*conn, sql, {query_time_limit_, &stopping_}, values, payload, secrets_);
    return payload.Finish();
  } catch (const SoapFault& f) {
    if (std::string_view(f.what()).rfind("the statement has no parameter", 0) == 0)
      throw ClientFault(r.operation() + ": " + f.what());
    throw;
  }
}

// --- Job outcomes and housekeeping ------------------------------------------

// sType "3": job sPK_NO was mailed: recorded in the history and taken out of
//   the queue with its attachments, in one transaction. "1" when the job was
//   in the queue, "0" otherwise.
// sType "4": job sPK_NO failed with sMessage: recorded in the history, the job
//   stays queued with RESULT_TYPE '4', its failure count and last message;
//   its lease ends. "1" when the job exists, "0" otherwise.
// sType "0": sPK_NO is a whole number of days; queue rows created more than
//   that many days ago move with their attachments into the history (outcome
//   PURGED); "1". A missing or non-numeric number of days answers "0" and
//   changes nothing.
// sType "5": lease the first queued job with PK_NO > sPK_NO (digits) that no
//   live lease of another worker holds and whose retry time is due, for the
//   worker sMessage (not empty), for the service's lease time; its PK_NO, or
//   "0" when there is none.
// sType "6": job sPK_NO failed for a temporary reason; sMessage is
//   "<delay seconds> <reason>": a history row (DEFERRED, reason), the job
//   stays queued and is not leased again for that delay; its lease ends. "1"
//   when the job was queued, else "0".
// sType "7": worker sMessage gives up its lease of job sPK_NO without an
//   outcome. "1" when it held one, else "0".
// sType "8": as "5", for a job whose lease ran out without an outcome (its
//   worker died): what workers take up behind their own place in the queue.
std::string ReportService::ReportMailOperation(const SoapRequest& r) {
  std::string type = Required(r, "sType");
  std::string key = OptionalArg(r, "sPK_NO");
  std::string message = OptionalArg(r, "sMessage");
  const std::string op = "Report_Mail_Operation: ";
  auto worker = [&] {
    if (message.empty()) throw ClientFault(op + "the worker id (sMessage) is empty");
    return message;
  };
  // Leases and outcomes: on SQLite, whose writers take turns anyway, those
  // of many requests share one commit; on PostgreSQL each runs on a session
  // of its own, side by side.
  std::optional<SessionPool::Lease> conn;
  if (!commits_ || type == "0") conn.emplace(writers_.Acquire());
  auto write = [&](const std::function<std::string(SqlSession&)>& body) {
    std::string answer;
    if (!conn) {
      commits_->Run([&](SqlSession& s) { answer = body(s); });
      return answer;
    }
    try {
      return body(**conn);
    } catch (const SqlError&) {
      conn->Discard();
      throw;
    }
  };
  try {
    if (type == "3" || type == "4" || type == "6" || type == "7") {
      auto pk = JobKey(key);
      if (!pk) return "0";
      if (type == "7") {
        const std::string holder = worker();
        return write([&](SqlSession& s) { return ReleaseJob(s, *pk, holder) ? "1" : "0"; });
      }
      if (type == "6") {
        const size_t space = message.find(' ');
        auto delay = WholeNumber(message.substr(0, space));
        if (!delay)
          throw ClientFault(op + "sMessage must be \"<delay seconds> <reason>\" for sType 6");
        const std::string reason = space == std::string::npos ? "" : message.substr(space + 1);
        return write([&](SqlSession& s) {
          return DeferJob(s, *pk, *delay, reason, CurrentJobTime()) ? "1" : "0";
        });
      }
      const auto record = type == "3" ? RecordMailed : RecordFailed;
      return write([&](SqlSession& s) { return record(s, *pk, message) ? "1" : "0"; });
    }
    if (type == "5" || type == "8") {
      auto after = WholeNumber(key);
      if (!after) throw ClientFault(op + "sPK_NO '" + key + "' is not a job key (digits)");
      const auto lease = type == "5" ? LeaseJob : LeaseAbandonedJob;
      const std::string holder = worker();
      return write([&](SqlSession& s) {
        return std::to_string(lease(s, *after, holder, lease_time_.count(), CurrentJobTime()));
      });
    }
    if (type == "0") {
      auto days = WholeNumber(key);
      if (!days) return "0";
      return write([&](SqlSession& s) {
        PurgeOverdue(s, *days, CurrentJobTime());
        return "1";
      });
    }
  } catch (const SqlError& e) {
    throw ServerFault(type == "0" ? std::string("purging the queue failed: ") + e.what()
                                  : "Report_Mail_Operation " + type + " on job " + key +
                                        " failed: " + e.what());
  }
  throw ClientFault(op + "unknown sType '" + type + "' (expected 0, 3, 4, 5, 6, 7 or 8)");
}

// Empty sPK_CODE clears all temporary report data, otherwise the rows of that
// code. "1" once done.
std::string ReportService::ReportDeleteExcelTemp(const SoapRequest& r) {
  std::string code = OptionalArg(r, "sPK_CODE");
  auto conn = writers_.Acquire();
  try {
    if (code.empty())
      conn->Run("DELETE FROM Excel_Report_Temp");
    else
      conn->Run("DELETE FROM Excel_Report_Temp WHERE PK_CODE = ?", {code});
  } catch (const SqlError& e) {
    throw ServerFault(std::string("clearing the temporary report data failed: ") + e.what());
  }
  return "1";
}

// Stores (or replaces) one setting of the service. "1" once stored.
std::string ReportService::ExcelSettingSave(const SoapRequest& r) {
  std::string code = Required(r, "sCode");
  std::string value = OptionalArg(r, "sValue");
  std::string description = OptionalArg(r, "sDescription");
  if (code.empty()) throw ClientFault("Excel_Setting_Save: sCode is empty");
  auto conn = writers_.Acquire();
  try {
    conn->Run(
        "INSERT INTO Excel_Service_Setting (SET_CODE, SET_VALUE, DESCRIPTION) VALUES (?, ?, ?) "
        "ON CONFLICT (SET_CODE) DO UPDATE SET SET_VALUE = excluded.SET_VALUE, DESCRIPTION = "
        "excluded.DESCRIPTION, MODIFY_TIME = ?",
        {code, value, description, CurrentJobTime().local_text});
  } catch (const SqlError& e) {
    throw ServerFault(std::string("saving the setting failed: ") + e.what());
  }
  return "1";
}

// --- Saves -------------------------------------------------------------------

std::string ReportService::ReportSave(const SoapRequest& r) {
  auto conn = writers_.Acquire();
  return std::to_string(UpsertRowsFromText(*conn, kReportTable, Required(r, "sXML")));
}

std::string ReportService::ReportFieldSave(const SoapRequest& r) {
  auto conn = writers_.Acquire();
  return std::to_string(UpsertRowsFromText(*conn, kFieldTable, Required(r, "sXML")));
}

// The same rows as Report_SaveUnicode, sent as markup inside sXML (or as
// escaped text).
std::string ReportService::ReportImportSave(const SoapRequest& r) {
  pugi::xml_node node = r.ArgNode("sXML");
  if (!node) throw ClientFault(r.operation() + ": the argument sXML is missing");
  pugi::xml_node root;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element) {
      root = c;
      break;
    }
  }
  auto conn = writers_.Acquire();
  if (root) return std::to_string(UpsertRows(*conn, kReportTable, root));
  return std::to_string(UpsertRowsFromText(*conn, kReportTable, Required(r, "sXML")));
}

std::string ReportService::ReportLOCSave(const SoapRequest& r) {
  auto conn = writers_.Acquire();
  return std::to_string(UpsertRowsFromText(*conn, kLocRightTable, Required(r, "sXML")));
}

// "1" when at least one right was saved, "0" for an empty row set.
std::string ReportService::ReportRightSave(const SoapRequest& r) {
  auto conn = writers_.Acquire();
  return UpsertRowsFromText(*conn, kReportRightTable, Required(r, "sXML")) > 0 ? "1" : "0";
}

std::string ReportService::CharsetSave(const SoapRequest& r) {
  auto conn = writers_.Acquire();
  return std::to_string(UpsertRowsFromText(*conn, kCharsetTable, Required(r, "sXML")));
}

std::string ReportService::ReportTermSave(const SoapRequest& r) {
  auto conn = writers_.Acquire();
  return std::to_string(UpsertRowsFromText(*conn, kTermsTable, Required(r, "sXML")));
}

// --- Rights ------------------------------------------------------------------

// The user's right level on the report, "0" without one.
std::string ReportService::GetReportRight(const SoapRequest& r) {
  std::string user = Required(r, "sUser_NO");
  std::string report = Required(r, "sReport_NO");
  auto conn = writers_.Acquire();
  return FirstValue(*conn,
                    "SELECT RIGHT_LEVEL FROM Excel_Report_Right WHERE USER_NO = ? AND "
                    "REPORT_CODE = ?",
                    {user, report})
      .value_or("0");
}

// The number of locations the user may report on.
std::string ReportService::GetLOCRight(const SoapRequest& r) {
  std::string user = Required(r, "sUser_NO");
  auto conn = writers_.Acquire();
  return FirstValue(*conn, "SELECT count(*) FROM Excel_LOC_Right WHERE USER_NO = ?", {user})
      .value_or("0");
}

// Renumbers SORT_NO of the reports of a language 1, 2, ... in their present
// order. "1" when the language has reports, "0" otherwise.
std::string ReportService::ReportReOrder(const SoapRequest& r) {
  std::string charset = Required(r, "pChar_Set");
  auto conn = writers_.Acquire();
  try {
    SqlTransaction tx(*conn);
    const bool any =
        conn->Run("UPDATE excel_report SET SORT_NO = (SELECT n FROM (SELECT PK_NO AS k, "
                  "row_number() OVER (ORDER BY SORT_NO, report_code) AS n FROM excel_report "
                  "WHERE char_set = ?) AS ordered WHERE k = excel_report.PK_NO) WHERE char_set = ?",
                  {charset, charset}) > 0;
    tx.Commit();
    return any ? "1" : "0";
  } catch (const SqlError& e) {
    throw ServerFault(std::string("reordering the reports failed: ") + e.what());
  }
}

// Deletes report sReport_Code in every language; when sIsDetail is true
// ("1", "-1", "True", "Y", "Yes") also its fields and rights. "1" when the
// report existed, "0" otherwise (nothing changed).
std::string ReportService::ReportDeleteReports(const SoapRequest& r) {
  std::string report = Required(r, "sReport_Code");
  const bool detail = TruthText(OptionalArg(r, "sIsDetail"));
  auto conn = writers_.Acquire();
  try {
    SqlTransaction tx(*conn);
    if (conn->Run("DELETE FROM excel_report WHERE report_code = ?", {report}) == 0) return "0";
    if (detail) {
      conn->Run("DELETE FROM Excel_Report_Field WHERE REPORT_CODE = ?", {report});
      conn->Run("DELETE FROM Excel_Report_Right WHERE REPORT_CODE = ?", {report});
    }
    tx.Commit();
    return "1";
  } catch (const SqlError& e) {
    throw ServerFault(std::string("deleting the report failed: ") + e.what());
  }
}

// "1" when the client's time p_Time (yyyy-MM-dd HH:mm:ss) is within p_Second
// seconds of the service's clock, "0" otherwise.
std::string ReportService::OutTimeCheck(const SoapRequest& r) {
  std::string time_text = Required(r, "p_Time");
  std::string seconds_text = Required(r, "p_Second");
  auto normal = NormaliseDate(time_text, "yyyy-MM-dd HH24:MI:SS");
  auto seconds = WholeNumber(seconds_text);
  if (!normal)
    throw ClientFault("OutTime_Check: p_Time '" + time_text + "' is not yyyy-MM-dd HH:mm:ss");
  if (!seconds)
    throw ClientFault("OutTime_Check: p_Second '" + seconds_text + "' is not a whole number");
  std::tm tm{};
  std::sscanf(normal->c_str(), "%d-%d-%d %d:%d:%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
              &tm.tm_hour, &tm.tm_min, &tm.tm_sec);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  const std::time_t given = std::mktime(&tm);
  const std::time_t now = std::time(nullptr);
  const long long diff = given > now ? given - now : now - given;
  return diff <= *seconds ? "1" : "0";
}

// Renews the creation time of queued job sPK_CODE, so the overdue purge counts
// its days from now. "1" when the job is queued, "0" otherwise.
std::string ReportService::OutTimeModify(const SoapRequest& r) {
  auto pk = JobKey(Required(r, "sPK_CODE"));
  if (!pk) return "0";
  auto conn = writers_.Acquire();
  try {
    return conn->Run("UPDATE Excel_Param_Mas_Buffer SET CREATE_TIME = ? WHERE PK_NO = ?",
                     {CurrentJobTime().local_text, *pk}) > 0
               ? "1"
               : "0";
  } catch (const SqlError& e) {
    throw ServerFault(std::string("renewing the job failed: ") + e.what());
  }
}

// "1" when the user has the module of the application at the location (a
// right with an empty LOC_NO holds for every location), "0" otherwise.
// p_Module_Name is informational.
std::string ReportService::ReportGEORight(const SoapRequest& r) {
  std::string user = Required(r, "p_User_NO");
  std::string module = Required(r, "p_Module_NO");
  std::string app = Required(r, "p_App_NO");
  std::string loc = OptionalArg(r, "p_Loc_NO");
  auto conn = writers_.Acquire();
  return FirstValue(*conn,
                    "SELECT 1 FROM Excel_Module_Right WHERE USER_NO = ? AND APP_NO = ? AND "
                    "MODULE_NO = ? AND (LOC_NO = ? OR LOC_NO = '')",
                    {user, app, module, loc})
             ? "1"
             : "0";
}

// sXML: <PROC><NAME>proc</NAME><A>value</A>...</PROC>. Runs the statement
// stored for proc in Excel_Procedure, with the other child elements as its
// parameters :A, in one transaction. Answers the number of rows it changed.
std::string ReportService::ReportRunPLSQL(const SoapRequest& r) {
  pugi::xml_document doc;
  ParseArgumentXml(r, "sXML", doc);
  pugi::xml_node root = doc.document_element();
  auto name = ChildText(root, "NAME");
  if (!name || name->empty()) throw ClientFault("Report_Run_PLSQL: sXML has no NAME element");
  if (pugi::xml_node n = root.child("NAME")) root.remove_child(n);
  auto conn = writers_.Acquire();
  auto sql = FirstValue(*conn, "SELECT SQL_TEXT FROM Excel_Procedure WHERE PROC_NAME = ?", {*name});
  if (!sql) throw ClientFault("Report_Run_PLSQL: unknown procedure '" + *name + "'");
  try {
    SqlTransaction tx(*conn);
    const int64_t changed = conn->RunNamed(*sql, ParameterValues(root));
    tx.Commit();
    return std::to_string(changed);
  } catch (const SqlError& e) {
    if (e.kind() == SqlError::Kind::kNoParameter)
      throw ClientFault(r.operation() + ": " + e.what());
    throw ServerFault("procedure '" + *name + "' failed: " + e.what());
  }
}

}  // namespace tarvo::service
