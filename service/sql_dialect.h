// Query dialect of the report service. Clients write their selects in the
// dialect of the service's original database: a row limit through the pseudo
// column `rownum` and dates through to_date(text, mask). This module turns such
// a select into SQLite SQL on a tokenised form of the text, so string literals,
// quoted names and comments are never rewritten.
//
//   where PK_NO > 125 and rownum <= 1 order by PK_NO
//     -> where PK_NO > 125 order by PK_NO LIMIT 1
//
// The limit applies after ORDER BY, so a job query returns the smallest key.
// to_date and nvl are SQL functions registered on every query connection
// (RegisterDialectFunctions); they need no rewriting.
//
// Thread-safe: pure functions.
#pragma once

#include "base/status.h"

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::service {

enum class TokenKind { kSpace, kComment, kWord, kQuotedName, kString, kNumber, kSymbol };

struct SqlToken {
  TokenKind kind;
  std::string_view text;
};

// Splits sql into tokens that together cover the whole text. An
// invalid-argument failure saying what is unterminated (string, quoted name
// or comment) otherwise.
base::Result<std::vector<SqlToken>> TokenizeSql(std::string_view sql);

struct TranslatedQuery {
  std::string sql;    // SQLite text, exactly one statement, no trailing ';'
  std::string error;  // non-empty: the query was refused, sql is empty
};

// Checks that sql is exactly one SELECT (or WITH ... SELECT) and rewrites its
// rownum conditions into LIMIT clauses. Refuses, with a description in
// error: other statements, a second statement, and rownum used in a way that
// cannot be expressed as a limit (with OR, NOT, LIMIT, GROUP BY or a compound
// select in the same query level, or compared with anything but an integer).
TranslatedQuery TranslateSelect(std::string_view sql);

// Normalises a date text by an Oracle-style mask (yyyy, MM, dd, HH24, HH, MI,
// SS; other characters must match literally; case-insensitive) to
// "YYYY-MM-DD HH:MM:SS", the form in which the service stores its timestamps.
// nullopt when the text does not match the mask or is not a valid date.
std::optional<std::string> NormaliseDate(std::string_view text, std::string_view mask);

// Registers to_date(text[, mask]) (mask default 'yyyy-MM-dd HH24:MI:SS') and
// nvl(a, b) on db. Returns SQLITE_OK or the SQLite error code.
int RegisterDialectFunctions(sqlite3* db);

}  // namespace tarvo::service
