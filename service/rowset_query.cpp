#include "service/rowset_query.h"

#include "service/attachment_secrets.h"
#include "service/soap_fault.h"
#include "service/sql_dialect.h"
#include "service/xml_text.h"

#include <cstdio>

namespace tarvo::service {

void WriteRowSet(SqlRows& rows, RowSetSink& sink, const SecretBox* secrets) {
  const int columns = rows.ColumnCount();
  // Each column's element tags, "<NAME>", "</NAME>" and "<NAME/>".
  std::vector<std::string> opens, closes, empties;
  std::vector<bool> sealed;
  for (int i = 0; i < columns; ++i) {
    const std::string name = ColumnElementName(rows.ColumnName(i));
    opens.push_back("<" + name + ">");
    closes.push_back("</" + name + ">");
    empties.push_back("<" + name + "/>");
    sealed.push_back(secrets != nullptr && name == kSealedColumn);
  }
  bool unreadable = false;

  // Rows go to the sink in pieces of some KiB.
  constexpr size_t kPieceBytes = 16 << 10;
  std::string piece = "<rowset>";
  size_t sent = 0;
  while (rows.Next()) {
    if (sent + piece.size() > kMaxRowSetBytes)
      throw SqlError("the answer would exceed " + std::to_string(kMaxRowSetBytes >> 20) +
                         " MiB of row-set text; select fewer rows",
                     SqlError::Kind::kTooBig);
    piece += "<row>";
    for (int i = 0; i < columns; ++i) {
      if (rows.IsNull(i)) {
        piece += empties[i];
        continue;
      }
      piece += opens[i];
      if (sealed[i] && SecretBox::IsSealed(rows.TextView(i))) {
        const base::Result<std::string> clear = secrets->Open(rows.Text(i));
        unreadable = unreadable || !clear;
        AppendXmlEscaped(piece, clear ? *clear : std::string());
      } else {
        AppendXmlEscaped(piece, rows.TextView(i));
      }
      piece += closes[i];
    }
    piece += "</row>";
    if (piece.size() >= kPieceBytes) {
      sent += piece.size();
      sink.Append(piece);
      piece.clear();
    }
  }
  piece += "</rowset>";
  sink.Append(piece);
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
