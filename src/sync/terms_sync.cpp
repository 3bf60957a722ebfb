#include "sync/terms_sync.h"

#include "base/process_state.h"
#include "codec/payload.h"
#include "codec/rowset.h"
#include "store/database.h"
#include "store/sql_text.h"
#include "tarvo/clsws_zuRPT_OC4J.h"
#include "webservice/transport.h"

#include <sqlite3.h>

#include <exception>
#include <memory>
#include <optional>
#include <string_view>

namespace tarvo::sync {
namespace {

constexpr std::string_view kDateForm = "','yyyy-MM-dd HH24:MI:SS')";

bool IsBlank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

struct TermRow {
  std::string pk_no;
  std::string char_set;
  std::string terms_no;
  std::string terms_model;
  std::string terms_name;
};

// The five columns of one received row; nullopt when one is missing or a
// number column does not hold a whole number.
std::optional<TermRow> ReadTermRow(const codec::Row& row) {
  auto pk = row.Column("PK_NO");
  auto char_set = row.Column("CHAR_SET");
  auto no = row.Column("TERMS_NO");
  auto model = row.Column("TERMS_MODEL");
  auto name = row.Column("TERMS_NAME");
  if (!pk || !char_set || !no || !model || !name) return std::nullopt;
  if (!store::IsWholeNumber(*pk) || !store::IsWholeNumber(*no)) return std::nullopt;
  return TermRow{*pk, store::DoubleQuotes(*char_set), *no, store::DoubleQuotes(*model),
                 store::DoubleQuotes(*name)};
}

bool WriteTermRow(const TermRow& t) {
  const std::string insert =
      "insert into Excel_Terms (PK_NO, Char_Set, Terms_NO, Terms_Model, Terms_Name) values (" +
      t.pk_no + ", '" + t.char_set + "', " + t.terms_no + ", '" + t.terms_model + "', '" +
      t.terms_name + "')";
  const std::string update =
      "update Excel_Terms set PK_NO = " + t.pk_no + ", CHAR_SET = '" + t.char_set +
      "', TERMS_NO = " + t.terms_no + ", TERMS_MODEL = '" + t.terms_model + "', TERMS_NAME = '" +
      t.terms_name + "' where TERMS_NO = " + t.terms_no + " and CHAR_SET = '" + t.char_set + "'";
  return store::fExec_Insert_Update(insert, update);
}

std::string LastSyncTime() {
  auto rows = store::QueryRows("select Last_Time from Excel_Terms_Time");
  if (!rows || rows->rows.empty() || !rows->rows.front().front()) return "";
  return *rows->rows.front().front();
}

// The service's query for the terms modified in [sLast, sNow]; the clock
// readings come from the service and go back with their quotes doubled.
std::string TermsQuery(const std::string& sNow, const std::string& sLast) {
  std::string sql = "select * from excel_terms where modify_time <= to_date('";
  sql += store::DoubleQuotes(sNow);
  sql += kDateForm;
  if (!sLast.empty()) {
    sql += " and modify_time >=  to_date('";
    sql += store::DoubleQuotes(sLast);
    sql += kDateForm;
  }
  return sql;
}

// Groups the sync's writes into one transaction, so that 10,000 rows cost one
// commit instead of 10,000. It is committed on every way out, a failure
// included: the rows written before the failure stay, as they would one
// statement at a time. Should the commit itself fail, nothing of the sync
// (Last_Time included) is kept, and the next sync asks for the same window.
// The batch keeps its connection alive: a pending event run by fExecute_SQL
// may close go_Connection while the batch is still open.
class WriteBatch {
 public:
  WriteBatch() {
    auto c = base::State().go_Connection;
    if (c && c->Execute("begin")) connection_ = std::move(c);
  }
  ~WriteBatch() {
    if (connection_ && !connection_->Execute("commit")) (void)connection_->Execute("rollback");
  }
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;

  // False once the database has abandoned the open transaction on its own (an
  // I/O error, a full disk, a rollback raised by the schema): the rows written
  // since it began are gone, and later statements would commit one by one, so
  // the sync must not go on to move Last_Time.
  bool Intact() const { return !connection_ || !sqlite3_get_autocommit(connection_->handle()); }

 private:
  std::shared_ptr<store::Connection> connection_;
};

void SyncTerms() {
  auto& state = base::State();
  if (IsBlank(state.gs_WSDL)) return;
  if (!state.go_WebService) state.go_WebService = std::make_shared<clsws_zuRPT_OC4J>();
  // Held here so that a caller replacing go_WebService meanwhile cannot free it
  // under the running call.
  const std::shared_ptr<clsws_zuRPT_OC4J> service = state.go_WebService;
  store::fOpen_DB();

  const std::string sNow = service->wsm_Report_GetTime();
  if (sNow.empty()) return;
  const std::string sLast = LastSyncTime();
  const std::string zipped = service->wsm_Get_RstZipUnicode(TermsQuery(sNow, sLast), "0", "0", "");
  if (zipped.empty()) return;

  codec::RowSetReader reader;
  if (!reader.Load(codec::fUnZip_Rst(zipped))) return;
  WriteBatch batch;
  for (auto row = reader.FirstRow(); row; row = row->Next()) {
    const auto term = ReadTermRow(*row);
    if (!term || !WriteTermRow(*term) || !batch.Intact()) return;
  }
  store::fExecute_SQL("update Excel_Terms_Time set Last_Time = '" + store::DoubleQuotes(sNow) +
                      "'");
}

}  // namespace

void fSync_Terms() {
  try {
    SyncTerms();
  } catch (...) {
    // Any failure ends the sync silently; rows written so far stay and
    // Last_Time keeps its value, so the next sync asks for the same window.
  }
}

}  // namespace tarvo::sync
