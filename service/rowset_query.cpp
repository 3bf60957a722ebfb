#include "service/rowset_query.h"

#include "service/soap_fault.h"
#include "service/sql_dialect.h"
#include "service/xml_text.h"

#include <strings.h>

namespace tarvo::service {
namespace {

// Set by the authorizer when it refused an action while the current thread
// prepared a client query; a connection is used by one thread at a time.
thread_local bool t_refused = false;

// Functions a reading query may not call even though they read: loading
// native code, and handing out or taking in the address of a tokenizer.
bool IsForbiddenFunction(const char* name) {
  return name != nullptr &&
         (strcasecmp(name, "load_extension") == 0 || strcasecmp(name, "fts3_tokenizer") == 0);
}

int ReadOnlyAuthorizer(void*, int action, const char*, const char* arg2, const char*, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      // arg2 is the function's name.
      if (!IsForbiddenFunction(arg2)) return SQLITE_OK;
      break;
    default:
      break;
  }
  t_refused = true;
  return SQLITE_DENY;
}

struct QueryLimits {
  std::chrono::steady_clock::time_point deadline;
  const std::atomic<bool>* stopping;
};

// Interrupts a statement once its deadline has passed or the service stops.
int LimitHandler(void* context) {
  const auto* limits = static_cast<const QueryLimits*>(context);
  if (limits->stopping && limits->stopping->load(std::memory_order_relaxed)) return 1;
  return std::chrono::steady_clock::now() > limits->deadline ? 1 : 0;
}

constexpr int kProgressSteps = 10000;

}  // namespace

Connection OpenQueryConnection(const std::string& path) {
  Connection conn = Connection::Open(path, Connection::Mode::kReadOnly);
  conn.Exec("PRAGMA query_only=1");
  if (int rc = RegisterDialectFunctions(conn.get()); rc != SQLITE_OK)
    throw SqlError("cannot register the query functions: " + std::string(sqlite3_errstr(rc)), rc);
  sqlite3_set_authorizer(conn.get(), ReadOnlyAuthorizer, nullptr);
  // No single value may grow beyond this, so printf('%.*c', ...) or
  // randomblob() cannot take the service's memory.
  sqlite3_limit(conn.get(), SQLITE_LIMIT_LENGTH, kMaxQueryValueBytes);
  return conn;
}

std::string WriteRowSetXml(Statement& stmt) {
  const int columns = stmt.ColumnCount();
  std::vector<std::string> names;
  names.reserve(columns);
  for (int i = 0; i < columns; ++i) names.push_back(ColumnElementName(stmt.ColumnName(i)));

  std::string xml = "<rowset>";
  while (stmt.Step()) {
    if (xml.size() > kMaxRowSetBytes)
      throw SqlError("the answer would exceed " + std::to_string(kMaxRowSetBytes >> 20) +
                         " MiB of row-set text; select fewer rows",
                     SQLITE_TOOBIG);
    xml += "<row>";
    for (int i = 0; i < columns; ++i) {
      if (stmt.IsNull(i)) {
        xml += '<';
        xml += names[i];
        xml += "/>";
        continue;
      }
      xml += '<';
      xml += names[i];
      xml += '>';
      AppendXmlEscaped(xml, stmt.Text(i));
      xml += "</";
      xml += names[i];
      xml += '>';
    }
    xml += "</row>";
  }
  xml += "</rowset>";
  return xml;
}

std::string RunClientSelect(Connection& conn, std::string_view sql,
                            std::chrono::milliseconds time_limit,
                            const std::atomic<bool>* stopping) {
  TranslatedQuery query = TranslateSelect(sql);
  if (!query.error.empty()) throw ClientFault("query refused: " + query.error);
  QueryLimits limits{std::chrono::steady_clock::now() + time_limit, stopping};
  struct HandlerScope {
    sqlite3* db;
    ~HandlerScope() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
  } scope{conn.get()};
  sqlite3_progress_handler(conn.get(), kProgressSteps, LimitHandler, &limits);
  t_refused = false;
  try {
    Statement stmt(conn, query.sql);
    if (!stmt.ReadOnly()) throw ClientFault("query refused: only reading queries are accepted");
    return WriteRowSetXml(stmt);
  } catch (const SqlError& e) {
    if (t_refused || (e.code() & 0xFF) == SQLITE_AUTH)
      throw ClientFault("query refused: only reading queries are accepted");
    if ((e.code() & 0xFF) == SQLITE_INTERRUPT && stopping && stopping->load())
      throw ServerFault("the service is stopping; the query was not finished");
    if ((e.code() & 0xFF) == SQLITE_INTERRUPT)
      throw ServerFault("the query ran longer than the limit of " +
                        std::to_string(time_limit.count()) + " ms and was stopped");
    throw ServerFault(e.what());
  }
}

}  // namespace tarvo::service
