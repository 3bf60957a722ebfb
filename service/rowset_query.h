// Client queries and the row-set XML they answer with:
//   <rowset><row><COL>value</COL>...</row>...</rowset>
// one element per result column, named by the column in upper case, NULL as an
// empty element, text escaped (service/xml_text.h). A result without rows is
// "<rowset></rowset>".
//
// Queries run on read-only connections (OpenQueryConnection), which refuse
// every statement that is not a read (an authorizer besides the read-only
// open), so no client text can change data.
#pragma once

#include "service/sqlite_db.h"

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

// Opens a read-only connection with the dialect functions, the read-only
// authorizer (which also refuses load_extension and fts3_tokenizer) and a
// limit of kMaxQueryValueBytes per value. Throws SqlError.
Connection OpenQueryConnection(const std::string& path);

// Writes every row of stmt (stepping it to the end) as row-set XML. Throws
// SqlError, also when the text would grow beyond kMaxRowSetBytes.
std::string WriteRowSetXml(Statement& stmt);

// Translates and runs one client select on conn. Throws SoapFault: soap:Client
// when the text is not exactly one read-only SELECT (nothing is run then),
// soap:Server with the database's message when SQLite fails to prepare or run
// it, when it runs longer than time_limit, or when *stopping turns true.
std::string RunClientSelect(Connection& conn, std::string_view sql,
                            std::chrono::milliseconds time_limit = kDefaultQueryTimeLimit,
                            const std::atomic<bool>* stopping = nullptr);

}  // namespace tarvo::service
