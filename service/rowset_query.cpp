#include "service/rowset_query.h"

#include "service/soap_fault.h"
#include "service/sql_dialect.h"
#include "service/xml_text.h"

namespace tarvo::service {
namespace {

int ReadOnlyAuthorizer(void*, int action, const char*, const char*, const char*, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_READ:
    case SQLITE_FUNCTION:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    default:
      return SQLITE_DENY;
  }
}

// Interrupts a statement once its deadline has passed.
int DeadlineHandler(void* deadline) {
  return std::chrono::steady_clock::now() >
                 *static_cast<std::chrono::steady_clock::time_point*>(deadline)
             ? 1
             : 0;
}

constexpr int kProgressSteps = 10000;

}  // namespace

Connection OpenQueryConnection(const std::string& path) {
  Connection conn = Connection::Open(path, Connection::Mode::kReadOnly);
  conn.Exec("PRAGMA query_only=1");
  if (int rc = RegisterDialectFunctions(conn.get()); rc != SQLITE_OK)
    throw SqlError("cannot register the query functions: " + std::string(sqlite3_errstr(rc)), rc);
  sqlite3_set_authorizer(conn.get(), ReadOnlyAuthorizer, nullptr);
  return conn;
}

std::string WriteRowSetXml(Statement& stmt) {
  const int columns = stmt.ColumnCount();
  std::vector<std::string> names;
  names.reserve(columns);
  for (int i = 0; i < columns; ++i) names.push_back(ColumnElementName(stmt.ColumnName(i)));

  std::string xml = "<rowset>";
  while (stmt.Step()) {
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
                            std::chrono::milliseconds time_limit) {
  TranslatedQuery query = TranslateSelect(sql);
  if (!query.error.empty()) throw ClientFault("query refused: " + query.error);
  auto deadline = std::chrono::steady_clock::now() + time_limit;
  struct HandlerScope {
    sqlite3* db;
    ~HandlerScope() { sqlite3_progress_handler(db, 0, nullptr, nullptr); }
  } scope{conn.get()};
  sqlite3_progress_handler(conn.get(), kProgressSteps, DeadlineHandler, &deadline);
  try {
    Statement stmt(conn, query.sql);
    if (!stmt.ReadOnly()) throw ClientFault("query refused: only reading queries are accepted");
    return WriteRowSetXml(stmt);
  } catch (const SqlError& e) {
    if ((e.code() & 0xFF) == SQLITE_AUTH)
      throw ClientFault("query refused: only reading queries are accepted");
    if ((e.code() & 0xFF) == SQLITE_INTERRUPT)
      throw ServerFault("the query ran longer than the limit of " +
                        std::to_string(time_limit.count()) + " ms and was stopped");
    throw ServerFault(e.what());
  }
}

}  // namespace tarvo::service
