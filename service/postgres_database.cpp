#include "service/postgres_database.h"

#include "service/rowset_query.h"
#include "service/sql_dialect.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tarvo::service {
namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// Functions of PostgreSQL (and its usual extensions) that reach beyond the
// tables: server files, large objects, other sessions, settings, locks,
// notifications, replication, or SQL text run on the side.
constexpr std::string_view kForbiddenPrefixes[] = {
    "pg_read_", "pg_ls_", "pg_stat_file", "pg_file_", "lo_", "loread", "lowrite", "dblink",
    "pg_terminate_backend", "pg_cancel_backend", "pg_signal_backend", "pg_reload_conf",
    "pg_rotate_logfile", "pg_log_backend", "set_config", "pg_advisory_", "pg_try_advisory_",
    "pg_notify", "pg_logical_", "pg_replication_", "pg_create_", "pg_drop_", "pg_copy_",
    "pg_promote", "pg_switch_wal", "pg_backup_", "pg_start_backup", "pg_stop_backup",
    "pg_import_system_collations", "query_to_xml", "cursor_to_xml", "pg_sleep",
    "pg_current_logfile", "pg_walfile_name", "pg_export_snapshot", "pg_import_snapshot"};

// libpq's parameters ($1, $2, ...) in place of "?" parameters, or of ":NAME"
// parameters when names is given (each name once; names collects them in the
// order of their numbers). Text in literals, quoted names and comments is left
// alone, and "::" casts are not parameters.
std::string NumberParameters(std::string_view sql, std::vector<std::string>* names) {
  auto tokens = TokenizeSql(sql);
  if (!tokens) return std::string(sql);  // the server reports the fault
  std::string out;
  int next = 0;
  for (size_t i = 0; i < tokens->size(); ++i) {
    const SqlToken& t = (*tokens)[i];
    const bool symbol = t.kind == TokenKind::kSymbol;
    if (!names && symbol && t.text == "?") {
      out += "$" + std::to_string(++next);
      continue;
    }
    if (names && symbol && t.text == ":" && i + 1 < tokens->size() &&
        (*tokens)[i + 1].kind == TokenKind::kWord &&
        !(i > 0 && (*tokens)[i - 1].kind == TokenKind::kSymbol && (*tokens)[i - 1].text == ":")) {
      std::string name((*tokens)[i + 1].text);
      auto found = std::find_if(names->begin(), names->end(),
                                [&](const std::string& n) { return Lower(n) == Lower(name); });
      if (found == names->end()) {
        names->push_back(name);
        found = names->end() - 1;
      }
      out += "$" + std::to_string(found - names->begin() + 1);
      ++i;
      continue;
    }
    out += t.text;
  }
  return out;
}

SqlError::Kind KindOfState(const char* state) {
  if (!state) return SqlError::Kind::kConnection;
  const std::string_view s(state);
  if (s == "25006" || s == "42501") return SqlError::Kind::kRefused;
  if (s == "57014") return SqlError::Kind::kTimedOut;
  if (s == "54000") return SqlError::Kind::kTooBig;
  if (s.substr(0, 2) == "08" || s == "57P01" || s == "57P02" || s == "57P03")
    return SqlError::Kind::kConnection;
  return SqlError::Kind::kFailed;
}

struct ResultCloser {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultCloser>;

// Rows of a whole result.
class PgRows : public SqlRows {
 public:
  explicit PgRows(Result result) : result_(std::move(result)) {}
  bool Next() override { return ++row_ < PQntuples(result_.get()); }
  int ColumnCount() const override { return PQnfields(result_.get()); }
  std::string ColumnName(int i) const override { return PQfname(result_.get(), i); }
  bool IsNull(int i) const override { return PQgetisnull(result_.get(), row_, i) != 0; }
  std::string_view TextView(int i) const override {
    return std::string_view(PQgetvalue(result_.get(), row_, i),
                            static_cast<std::size_t>(PQgetlength(result_.get(), row_, i)));
  }

 private:
  Result result_;
  int row_ = -1;
};

class PgSession;

// Rows of a client query, fetched one at a time (single-row mode) inside its
// read-only transaction, which ends with the object.
class PgClientRows : public SqlRows {
 public:
  PgClientRows(PgSession& session, Result first) : session_(session), current_(std::move(first)) {}
  ~PgClientRows() override;
  bool Next() override;
  int ColumnCount() const override { return PQnfields(current_.get()); }
  std::string ColumnName(int i) const override { return PQfname(current_.get(), i); }
  bool IsNull(int i) const override { return PQgetisnull(current_.get(), 0, i) != 0; }
  std::string_view TextView(int i) const override {
    return std::string_view(PQgetvalue(current_.get(), 0, i),
                            static_cast<std::size_t>(PQgetlength(current_.get(), 0, i)));
  }

 private:
  PgSession& session_;
  Result current_;
  bool first_ = true;
  bool done_ = false;
};

class PgSession : public SqlSession {
 public:
  PgSession(PGconn* conn, std::string name) : conn_(conn), name_(std::move(name)) {}
  ~PgSession() override { PQfinish(conn_); }
  SqlDialect dialect() const override { return SqlDialect::kPostgres; }
  bool usable() const override { return PQstatus(conn_) == CONNECTION_OK; }
  PGconn* conn() const { return conn_; }

  [[noreturn]] void Fail(const PGresult* result) const {
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    std::string message = Trimmed(result && *PQresultErrorMessage(result)
                                      ? PQresultErrorMessage(result)
                                      : PQerrorMessage(conn_));
    if (message.rfind("ERROR:  ", 0) == 0) message.erase(0, 8);
    SqlError::Kind kind = KindOfState(state);
    if (state && std::string_view(state) == "25006") message = "only reading queries are accepted";
    if (!usable()) {
      kind = SqlError::Kind::kConnection;
      message = "the connection to " + name_ + " is lost: " + message;
    }
    throw SqlError(message, kind);
  }

  // Sends sql with $n parameters, without waiting for its result.
  bool Send(const std::string& sql, const SqlParams& params) {
    std::vector<std::string> texts;
    std::vector<const char*> values;
    texts.reserve(params.size());
    // Every value goes as text of a type the server infers from where the
    // parameter stands (a number for substr's length, bigint beside a key).
    for (const SqlValue& v : params) {
      if (const auto* n = std::get_if<int64_t>(&v)) {
        texts.push_back(std::to_string(*n));
      } else {
        texts.push_back(std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "");
      }
    }
    for (size_t i = 0; i < params.size(); ++i)
      values.push_back(std::holds_alternative<std::monostate>(params[i]) ? nullptr
                                                                         : texts[i].c_str());
    return PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr,
                             values.data(), nullptr, nullptr, 0) == 1;
  }

  // Runs sql with "?" parameters (numbered = false) or with $n parameters.
  // A BEGIN put off by Begin goes with it, in one round trip.
  Result Exec(std::string_view sql, const SqlParams& params, bool numbered = false) {
    std::string text = numbered ? std::string(sql) : NumberParameters(sql, nullptr);
    if (begin_pending_) return std::move(Pipeline({{std::move(text), params}}).front());
    if (!Send(text, params)) Fail(nullptr);
    Result result(PQgetResult(conn_));
    Drain();
    Check(result.get());
    return result;
  }

  // Runs the statements ($n parameters) as one pipeline, after the BEGIN put
  // off by Begin if there is one: one round trip. Their results; the first
  // failure is thrown once the pipeline has ended (the statements after it
  // are not run, and the transaction, if any, is left failed).
  std::vector<Result> Pipeline(const std::vector<SqlStatement>& statements) {
    const bool begin = std::exchange(begin_pending_, false);
    if (PQenterPipelineMode(conn_) != 1) Fail(nullptr);
    bool sent = !begin || Send("BEGIN", {});
    for (const SqlStatement& s : statements) sent = sent && Send(s.sql, s.params);
    sent = sent && PQpipelineSync(conn_) == 1;
    std::vector<Result> results;
    Result failure;
    const size_t expected = statements.size() + (begin ? 1 : 0);
    for (size_t i = 0; sent && i < expected; ++i) {
      Result result(PQgetResult(conn_));
      if (!result) break;  // the connection ended
      Drain();
      const ExecStatusType status = PQresultStatus(result.get());
      if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
        if (!begin || i > 0) results.push_back(std::move(result));
      } else if (!failure && status != PGRES_PIPELINE_ABORTED) {
        failure = std::move(result);
      }
    }
    EndPipeline();
    if (failure || results.size() != statements.size()) Fail(failure.get());
    return results;
  }
  // Reads up to the pipeline's sync and leaves pipeline mode.
  void EndPipeline() {
    for (int empty = 0; empty < 2;) {
      Result result(PQgetResult(conn_));
      if (!result) {
        ++empty;
      } else if (PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC) {
        break;
      } else {
        empty = 0;
      }
    }
    PQexitPipelineMode(conn_);
  }
  void Check(const PGresult* result) const {
    const ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_SINGLE_TUPLE)
      Fail(result);
  }
  void Simple(const std::string& sql) {
    const std::string text = std::exchange(begin_pending_, false) ? "BEGIN; " + sql : sql;
    Result result(PQexec(conn_, text.c_str()));
    Check(result.get());
  }
  static int64_t Changed(const PGresult* result) {
    const char* n = PQcmdTuples(const_cast<PGresult*>(result));
    return n && *n ? std::atoll(n) : 0;
  }

  std::unique_ptr<SqlRows> Query(std::string_view sql, const SqlParams& params) override {
    return std::make_unique<PgRows>(Exec(sql, params));
  }
  int64_t Run(std::string_view sql, const SqlParams& params) override {
    return Changed(Exec(sql, params).get());
  }
  // The values of the named parameters in the order of their numbers; a name
  // the statement lacks is kNoParameter.
  std::pair<std::string, SqlParams> Named(std::string_view sql, const NamedParams& params) {
    std::vector<std::string> names;
    std::string text = NumberParameters(sql, &names);
    for (const auto& param : params) {
      // A named variable, not a structured binding: clang before 16 cannot
      // capture a binding in the lambda.
      const std::string& name = param.first;
      if (std::none_of(names.begin(), names.end(),
                       [&](const std::string& n) { return Lower(n) == Lower(name); }))
        throw SqlError("the statement has no parameter :" + name, SqlError::Kind::kNoParameter);
    }
    SqlParams values;
    for (const std::string& n : names) {
      auto found = std::find_if(params.begin(), params.end(),
                                [&](const auto& p) { return Lower(p.first) == Lower(n); });
      values.push_back(found == params.end() ? SqlValue{} : SqlValue{found->second});
    }
    return {text, values};
  }
  int64_t RunNamed(std::string_view sql, const NamedParams& params) override {
    auto [text, values] = Named(sql, params);
    return Changed(Exec(text, values, true).get());
  }
  std::vector<int64_t> RunAll(const std::vector<SqlStatement>& statements) override {
    std::vector<SqlStatement> numbered;
    numbered.reserve(statements.size());
    for (const SqlStatement& s : statements)
      numbered.push_back({NumberParameters(s.sql, nullptr), s.params});
    std::vector<int64_t> changed;
    for (const Result& result : Pipeline(numbered)) changed.push_back(Changed(result.get()));
    return changed;
  }
  void Script(const std::string& sql) override { Simple(sql); }
  // BEGIN is put off until the first statement, which takes it along (one
  // round trip less); a transaction in which nothing ran sends nothing.
  // Nested, a savepoint.
  void Begin() override {
    if (depth_ > 0) {
      Simple("SAVEPOINT tarvo_nested");
    } else {
      begin_pending_ = true;
    }
    ++depth_;
  }
  void Commit() override {
    if (depth_ == 1 && begin_pending_) {
      begin_pending_ = false;
    } else {
      Simple(depth_ > 1 ? "RELEASE tarvo_nested" : "COMMIT");
    }
    --depth_;
  }
  void Rollback() noexcept override {
    if (depth_ == 1 && begin_pending_) {
      begin_pending_ = false;
    } else if (usable()) {
      PQclear(PQexec(conn_, depth_ > 1 ? "ROLLBACK TO tarvo_nested; RELEASE tarvo_nested"
                                       : "ROLLBACK"));
    }
    if (depth_ > 0) --depth_;
  }
  bool InTransaction() const override {
    if (begin_pending_) return true;
    const PGTransactionStatusType status = PQtransactionStatus(conn_);
    return status == PQTRANS_INTRANS || status == PQTRANS_ACTIVE;
  }

  // The transaction, its time limit, the query and the ROLLBACK go as one
  // pipeline: a query costs one round trip. Its rows are read one at a
  // time (single-row mode); PgClientRows reads the rest of the pipeline.
  std::unique_ptr<SqlRows> ClientQuery(std::string_view sql, const NamedParams& params,
                                       const QueryLimits& limits) override {
    if (std::string f = ForbiddenPostgresFunction(sql); !f.empty())
      throw SqlError("the function " + f + " is not allowed in a query", SqlError::Kind::kRefused);
    auto [text, values] = Named(sql, params);
    const long long ms = std::max<long long>(1, limits.time_limit.count());
    if (PQenterPipelineMode(conn_) != 1) Fail(nullptr);
    const bool sent = Send("BEGIN READ ONLY", {}) &&
                      Send("SET LOCAL statement_timeout = " + std::to_string(ms), {}) &&
                      Send(text, values) && Send("ROLLBACK", {}) && PQpipelineSync(conn_) == 1;
    Result failure;
    for (int i = 0; sent && i < 2; ++i) {
      Result result(PQgetResult(conn_));
      if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
        failure = std::move(result);
        break;
      }
      Drain();
    }
    if (sent && !failure) {
      PQsetSingleRowMode(conn_);
      Result first(PQgetResult(conn_));
      if (first && (PQresultStatus(first.get()) == PGRES_SINGLE_TUPLE ||
                    PQresultStatus(first.get()) == PGRES_TUPLES_OK)) {
        return std::make_unique<PgClientRows>(*this, std::move(first));
      }
      failure = std::move(first);
    }
    EndClientQuery(false);
    Fail(failure.get());
  }

  // Ends a client query's pipeline: what is left of the query (cancelled
  // first when it still runs), the ROLLBACK, the sync; then a ROLLBACK of
  // its own when the pipeline's was not run (after a failure).
  void EndClientQuery(bool cancel) {
    if (cancel) {
      if (PGcancel* c = PQgetCancel(conn_)) {
        char buf[256];
        PQcancel(c, buf, sizeof buf);
        PQfreeCancel(c);
      }
      Drain();
    }
    EndPipeline();
    if (usable() && PQtransactionStatus(conn_) != PQTRANS_IDLE) PQclear(PQexec(conn_, "ROLLBACK"));
  }

  // Reads what is left of the current statement's results (in a pipeline,
  // up to the end of that statement's).
  void Drain() {
    while (PGresult* r = PQgetResult(conn_)) PQclear(r);
  }

 private:
  PGconn* conn_;
  std::string name_;
  int depth_ = 0;  // open transaction and savepoints
  bool begin_pending_ = false;  // Begin's BEGIN is not sent yet
};

PgClientRows::~PgClientRows() { session_.EndClientQuery(!done_); }

bool PgClientRows::Next() {
  if (done_) return false;
  if (first_) {
    first_ = false;
    if (PQresultStatus(current_.get()) == PGRES_SINGLE_TUPLE) return true;
  } else {
    current_.reset(PQgetResult(session_.conn()));
  }
  while (current_ && PQresultStatus(current_.get()) == PGRES_TUPLES_OK) {
    // The end of the rows (a result without rows keeps its column names).
    Result end(PQgetResult(session_.conn()));
    if (!end) {
      done_ = true;
      return false;
    }
    current_ = std::move(end);
  }
  if (current_ && PQresultStatus(current_.get()) == PGRES_SINGLE_TUPLE) return true;
  done_ = true;
  Result failed = std::move(current_);
  session_.Drain();
  session_.Fail(failed.get());
}

class PgDatabase : public SqlDatabase {
 public:
  explicit PgDatabase(std::string uri) : uri_(std::move(uri)), name_(UriWithoutPassword(uri_)) {
    auto session = Connect();
    // A role that may read or write server files could do so from a client
    // query; the service refuses to run with one.
    auto rows = session->Query(
        "SELECT current_user, rolsuper OR pg_has_role(current_user, 'pg_read_server_files', "
        "'MEMBER') OR pg_has_role(current_user, 'pg_write_server_files', 'MEMBER') OR "
        "pg_has_role(current_user, 'pg_execute_server_program', 'MEMBER') FROM pg_roles WHERE "
        "rolname = current_user",
        {});
    if (rows->Next() && rows->Text(1) == "t")
      throw SqlError("the PostgreSQL role '" + rows->Text(0) + "' of " + name_ +
                         " is a superuser or may read or write server files; give the service "
                         "a role without those rights",
                     SqlError::Kind::kRefused);
  }
  SqlDialect dialect() const override { return SqlDialect::kPostgres; }
  std::string name() const override { return name_; }
  std::unique_ptr<SqlSession> OpenWriter() override { return Connect(); }
  std::unique_ptr<SqlSession> OpenReader() override {
    auto session = Connect();
    session->Script("SET search_path = tarvo_dialect, public, pg_catalog");
    return session;
  }

 private:
  std::unique_ptr<PgSession> Connect() {
    PGconn* conn = PQconnectdb(uri_.c_str());
    if (!conn) throw SqlError("cannot connect to " + name_ + ": out of memory",
                              SqlError::Kind::kConnection);
    if (PQstatus(conn) != CONNECTION_OK) {
      std::string message = Trimmed(PQerrorMessage(conn));
      PQfinish(conn);
      throw SqlError("cannot connect to " + name_ + ": " + message, SqlError::Kind::kConnection);
    }
    auto session = std::make_unique<PgSession>(conn, name_);
    session->Script("SET client_min_messages = warning; SET client_encoding = 'UTF8'");
    return session;
  }

  std::string uri_;
  std::string name_;
};

}  // namespace

std::string UriWithoutPassword(std::string_view uri) {
  std::string out(uri);
  const size_t scheme = out.find("://");
  if (scheme != std::string::npos) {
    const size_t start = scheme + 3;
    const size_t end = std::min(out.find_first_of("/?", start), out.size());
    const size_t at = out.rfind('@', end - 1);
    if (at != std::string::npos && at >= start) {
      const size_t colon = out.find(':', start);
      if (colon != std::string::npos && colon < at) out.erase(colon, at - colon);
    }
  }
  // password=... among the parameters after '?'
  const size_t query = out.find('?');
  if (query != std::string::npos) {
    std::string params = out.substr(query + 1), kept;
    size_t pos = 0;
    while (pos <= params.size()) {
      size_t amp = params.find('&', pos);
      if (amp == std::string::npos) amp = params.size();
      std::string part = params.substr(pos, amp - pos);
      if (!part.empty() && Lower(part).rfind("password=", 0) != 0)
        kept += (kept.empty() ? "" : "&") + part;
      pos = amp + 1;
    }
    out = out.substr(0, query) + (kept.empty() ? "" : "?" + kept);
  }
  return out;
}

std::string ForbiddenPostgresFunction(std::string_view sql) {
  auto tokens = TokenizeSql(sql);
  if (!tokens) return "";
  for (size_t i = 0; i < tokens->size(); ++i) {
    const SqlToken& t = (*tokens)[i];
    // Only calls: the name followed by "(".
    size_t next = i + 1;
    while (next < tokens->size() && ((*tokens)[next].kind == TokenKind::kSpace ||
                                     (*tokens)[next].kind == TokenKind::kComment))
      ++next;
    if (next >= tokens->size() || (*tokens)[next].kind != TokenKind::kSymbol ||
        (*tokens)[next].text != "(")
      continue;
    std::string name;
    if (t.kind == TokenKind::kWord)
      name = Lower(t.text);
    else if (t.kind == TokenKind::kQuotedName && t.text.size() >= 2)
      name = Lower(t.text.substr(1, t.text.size() - 2));
    else
      continue;
    for (std::string_view prefix : kForbiddenPrefixes) {
      if (name.rfind(prefix, 0) == 0) return name;
    }
  }
  return "";
}

std::unique_ptr<SqlDatabase> OpenPostgresDatabase(const std::string& uri) {
  return std::make_unique<PgDatabase>(uri);
}

}  // namespace tarvo::service
