#include "service/rowset_query.h"

#include "service/soap_fault.h"
#include "service/sql_dialect.h"
#include "service/xml_text.h"

namespace tarvo::service {

std::string WriteRowSetXml(SqlRows& rows) {
  const int columns = rows.ColumnCount();
  std::vector<std::string> names;
  names.reserve(columns);
  for (int i = 0; i < columns; ++i) names.push_back(ColumnElementName(rows.ColumnName(i)));

  std::string xml = "<rowset>";
  while (rows.Next()) {
    if (xml.size() > kMaxRowSetBytes)
      throw SqlError("the answer would exceed " + std::to_string(kMaxRowSetBytes >> 20) +
                         " MiB of row-set text; select fewer rows",
                     SqlError::Kind::kTooBig);
    xml += "<row>";
    for (int i = 0; i < columns; ++i) {
      if (rows.IsNull(i)) {
        xml += '<';
        xml += names[i];
        xml += "/>";
        continue;
      }
      xml += '<';
      xml += names[i];
      xml += '>';
      AppendXmlEscaped(xml, rows.Text(i));
      xml += "</";
      xml += names[i];
      xml += '>';
    }
    xml += "</row>";
  }
  xml += "</rowset>";
  return xml;
}

std::string RunClientSelect(SqlSession& session, std::string_view sql, const QueryLimits& limits,
                            const NamedParams& params) {
  TranslatedQuery query = TranslateSelect(sql);
  if (!query.error.empty()) throw ClientFault("query refused: " + query.error);
  if (limits.stopping && limits.stopping->load())
    throw ServerFault("the service is stopping; the query was not finished");
  try {
    auto rows = session.ClientQuery(query.sql, params, limits);
    return WriteRowSetXml(*rows);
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
