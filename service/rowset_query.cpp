/*
 * Runs a client's SELECT and streams its result as row-set XML into a sink. RunClientSelect has
 * the text translated, refuses it if that failed, runs it on the session and lets WriteRowSet pull
 * the rows; database errors from either step become SOAP faults here. Translations and column tags
 * are cached per thread, so they need no lock, but the references handed out last only until a
 * later call on the same thread replaces the entry.
 */
#include "service/rowset_query.h"

#include "service/attachment_secrets.h"
#include "service/soap_fault.h"
#include "service/sql_dialect.h"
#include "service/xml_text.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace tarvo::service {

namespace {

// The element tags of a result's columns, "<NAME>", "</NAME>" and "<NAME/>".
struct ColumnTags {
  std::vector<std::string> columns;  // the result's column names
  std::vector<std::string> names, opens, closes, empties;
};

// The tags of rows' columns. A thread keeps those of its last result and
// makes them again only for other column names (a client mostly sends the
// same query).
const ColumnTags& TagsOf(const SqlRows& rows) {
  thread_local ColumnTags tags;
  const int columns = rows.ColumnCount();
  // Names are compared in order, so the same columns in another order get new tags; otherwise
  // values would land in the wrong elements.
  bool same = tags.columns.size() == static_cast<std::size_t>(columns);
  for (int i = 0; same && i < columns; ++i) same = tags.columns[i] == rows.ColumnName(i);
  if (same) return tags;
  tags = ColumnTags();
  for (int i = 0; i < columns; ++i) {
    tags.columns.push_back(rows.ColumnName(i));
    const std::string name = ColumnElementName(tags.columns.back());
    tags.opens.push_back("<" + name + ">");
    tags.closes.push_back("</" + name + ">");
    tags.empties.push_back("<" + name + "/>");
    tags.names.push_back(name);
  }
  return tags;
}

// What TranslateSelect makes of the texts a thread translated last, so that
// the query a client sends again and again is checked and rewritten once.
const TranslatedQuery& Translated(std::string_view sql) {
  constexpr std::size_t kEntries = 16;
  // Longer texts are rarely sent twice; they are not kept.
  constexpr std::size_t kMaxKeptBytes = 4096;
  thread_local std::vector<std::pair<std::string, TranslatedQuery>> kept;
  thread_local TranslatedQuery single;
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it->first == sql) {
      // Moves the hit to the end: a hit on a in [a, b, c] gives [b, c, a]. The front is therefore
      // the entry unused for longest, the one erased when all 16 places are taken.
      if (it + 1 != kept.end()) std::rotate(it, it + 1, kept.end());  // the most recent last
      return kept.back().second;
    }
  }
  // The reference needs an owner that outlives this call, so a long text's translation stays in
  // single until the next long one.
  if (sql.size() > kMaxKeptBytes) return single = TranslateSelect(sql);
  if (kept.size() == kEntries) kept.erase(kept.begin());
  // A refused text is kept too, with its error, so sending it again is refused without another
  // translation.
  kept.emplace_back(std::string(sql), TranslateSelect(sql));
  return kept.back().second;
}

}  // namespace

void WriteRowSet(SqlRows& rows, RowSetSink& sink, const SecretBox* secrets) {
  const int columns = rows.ColumnCount();
  const ColumnTags& tags = TagsOf(rows);
  const std::vector<std::string>& opens = tags.opens;
  const std::vector<std::string>& closes = tags.closes;
  const std::vector<std::string>& empties = tags.empties;
  // A flag is set only when secrets is given, so the row loop may use the pointer without checking
  // it again.
  std::vector<bool> sealed;
  for (int i = 0; i < columns; ++i)
    sealed.push_back(secrets != nullptr && tags.names[i] == kSealedColumn);
  bool unreadable = false;

  // Rows go to the sink in pieces of some KiB.
  constexpr size_t kPieceBytes = 16 << 10;
  std::string piece = "<rowset>";
  size_t sent = 0;
  while (rows.Next()) {
    // Checked before each row, so the text can pass the limit by the last row and the closing tag.
    // Earlier pieces may already be in the sink when this throws; the caller must then discard
    // what the sink holds.
    if (sent + piece.size() > kMaxRowSetBytes)
      throw SqlError("the answer would exceed " + std::to_string(kMaxRowSetBytes >> 20) +
                         " MiB of row-set text; select fewer rows",
                     SqlError::Kind::kTooBig);
    piece += "<row>";
    for (int i = 0; i < columns; ++i) {
      const std::optional<std::string_view> value = rows.Value(i);
      if (!value) {
        piece += empties[i];
        continue;
      }
      piece += opens[i];
      // A value in such a column that is not in sealed form is written as it stands.
      if (sealed[i] && SecretBox::IsSealed(*value)) {
        const base::Result<std::string> clear = secrets->Open(*value);
        unreadable = unreadable || !clear;
        AppendXmlEscaped(piece, clear ? *clear : std::string());
      } else {
        AppendXmlEscaped(piece, *value);
      }
      piece += closes[i];
    }
    piece += "</row>";
    // Pieces are cut only after a complete row, which keeps multi-byte characters whole as
    // RowSetSink requires.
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
  // text() returns a reference, so without the move the whole XML would be copied.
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
  const TranslatedQuery& query = Translated(sql);
  if (!query.error.empty()) throw ClientFault("query refused: " + query.error);
  if (limits.stopping && limits.stopping->load())
    throw ServerFault("the service is stopping; the query was not finished");
  try {
    // Rows are read while they are written, so a time limit or a stop can also strike inside
    // WriteRowSet; both calls must stay within this try block.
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
      // Includes kTooBig from WriteRowSet, whose message tells the client to select fewer rows.
      default:
        throw ServerFault(e.what());
    }
  }
}

}  // namespace tarvo::service
