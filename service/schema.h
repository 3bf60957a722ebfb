// Database schema of the report service. The tables and columns that clients
// query by name keep those names; every other column has a default, so a row
// can be inserted with those columns alone (for example from the sqlite3
// shell or psql). Timestamps are local time as text "YYYY-MM-DD HH:MM:SS",
// which sorts and compares in time order.
#pragma once

#include "service/database.h"

#include <string>

namespace tarvo::service {

// Creates every missing table, index, trigger and column (and, on
// PostgreSQL, the query dialect's functions). Safe to run on an existing
// database, also from several services at once. Throws SqlError.
void ApplySchema(SqlSession& session);

// text with the words that differ between the dialects replaced: @KEY@ (an
// integer key that numbers new rows), @NOW@ (the local time as text
// "YYYY-MM-DD HH:MM:SS"), @REAL@ (a floating-point number).
std::string ForDialect(std::string text, SqlDialect dialect);

}  // namespace tarvo::service
