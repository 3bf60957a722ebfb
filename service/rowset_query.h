// Client queries and the row-set XML they answer with:
//   <rowset><row><COL>value</COL>...</row>...</rowset>
// one element per result column, named by the column in upper case, NULL as an
// empty element, text escaped (service/xml_text.h). A result without rows is
// "<rowset></rowset>".
//
// Queries run through SqlSession::ClientQuery on reader sessions, which refuse
// every statement that is not a read, so no client text can change data.
#pragma once

#include "service/database.h"
#include "service/rowset_payload.h"
#include "service/secret_box.h"

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

namespace tarvo::service {

inline constexpr std::chrono::milliseconds kDefaultQueryTimeLimit{120000};
// Largest text or blob one value of a client query may reach.
inline constexpr int kMaxQueryValueBytes = 64 << 20;
// Largest row-set text an answer may hold (it is held several times over while
// it is converted, compressed and encoded).
inline constexpr size_t kMaxRowSetBytes = size_t{128} << 20;

// Writes every row (reading them to the end) as row-set XML into sink, one
// row at a time. With secrets, sealed values of ATTACHPWD columns are
// written in clear (a value sealed under another key as empty, with a line on
// standard error). Throws SqlError, also when the text would grow beyond
// kMaxRowSetBytes.
void WriteRowSet(SqlRows& rows, RowSetSink& sink, const SecretBox* secrets = nullptr);
// The same as one text.
std::string WriteRowSetXml(SqlRows& rows);

// Translates and runs one client select on a reader session. Throws
// SoapFault: soap:Client when the text is not exactly one read-only SELECT
// (nothing is run then) or names a parameter the query lacks, soap:Server with
// the database's message when it fails to prepare or run it, when it runs
// longer than the time limit, or when *limits.stopping turns true.
void RunClientSelect(SqlSession& session, std::string_view sql, const QueryLimits& limits,
                     const NamedParams& params, RowSetSink& sink,
                     const SecretBox* secrets = nullptr);
// The same, answering the row-set XML as one text.
std::string RunClientSelect(SqlSession& session, std::string_view sql, const QueryLimits& limits,
                            const NamedParams& params = {});

}  // namespace tarvo::service
