#include "service/rowset_query.h"

#include "service/attachment_secrets.h"
#include "service/soap_fault.h"
#include "service/sql_dialect.h"
#include "service/xml_text.h"

#include <cstdio>

namespace tarvo::service {

void WriteRowSet(SqlRows& rows, RowSetSink& sink, const SecretBox* secrets) {
  const int columns = rows.ColumnCount();
  std::vector<std::string> names;
  std::vector<bool> sealed;
  names.reserve(columns);
  for (int i = 0; i < columns; ++i) {
    names.push_back(ColumnElementName(rows.ColumnName(i)));
    sealed.push_back(secrets != nullptr && names.back() == kSealedColumn);
  }
  bool unreadable = false;

  std::string row = "<rowset>";
  size_t total = 0;
  while (rows.Next()) {
    if (total > kMaxRowSetBytes)
      throw SqlError("the answer would exceed " + std::to_string(kMaxRowSetBytes >> 20) +
                         " MiB of row-set text; select fewer rows",
                     SqlError::Kind::kTooBig);
    row += "<row>";
    for (int i = 0; i < columns; ++i) {
      row += '<';
      row += names[i];
      if (rows.IsNull(i)) {
        row += "/>";
        continue;
      }
      row += '>';
      if (sealed[i] && SecretBox::IsSealed(rows.Text(i))) {
        const base::Result<std::string> clear = secrets->Open(rows.Text(i));
        unreadable = unreadable || !clear;
        AppendXmlEscaped(row, clear ? *clear : std::string());
      } else {
        AppendXmlEscaped(row, rows.Text(i));
      }
      row += "</";
      row += names[i];
      row += '>';
    }
    row += "</row>";
    total += row.size();
    sink.Append(row);
    row.clear();
  }
  row += "</rowset>";
  sink.Append(row);
  if (unreadable)
    std::fprintf(stderr,
                 "tarvo_report_service: an attachment password was sealed under another key "
                 "file; it is answered empty\n");
}

std::string WriteRowSetXml(SqlRows& rows) {
  RowSetText text;
  WriteRowSet(rows, text);
  return std::move(text.text());
}

std::string RunClientSelect(SqlSession& session, std::string_view sql, const QueryLimits& limits,
                            const NamedParams& params) {
  RowSetText text;
  RunClientSelect(session, sql, limits, params, text);
  return std::move(text.text());
}

void RunClientSelect(SqlSession& session, std::string_view sql, const QueryLimits& limits,
                     const NamedParams& params, RowSetSink& sink, const SecretBox* secrets) {
  TranslatedQuery query = TranslateSelect(sql);
  if (!query.error.empty()) throw ClientFault("query refused: " + query.error);
  if (limits.stopping && limits.stopping->load())
    throw ServerFault("the service is stopping; the query was not finished");
  try {
    auto rows = session.ClientQuery(query.sql, params, limits);
    WriteRowSet(*rows, sink, secrets);
  } catch (const SqlError& e) {
    switch (e.kind()) {
      case SqlError::Kind::kRefused:
        throw ClientFault(std::string("query refused: ") + e.what());
      case SqlError::Kind::kNoParameter:
        throw ClientFault(e.what());
      case SqlError::Kind::kInterrupted:
        throw ServerFault("the service is stopping; the query was not finished");
      case SqlError::Kind::kTimedOut:
        throw ServerFault("the query ran longer than the limit of " +
                          std::to_string(limits.time_limit.count()) + " ms and was stopped");
      default:
        throw ServerFault(e.what());
    }
  }
}

}  // namespace tarvo::service
