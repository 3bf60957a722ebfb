// Database schema of the report service. The published tables keep their
// published names and columns; every other column has a default, so a row can
// be inserted with the published columns alone (for example from the sqlite3
// shell). Timestamps are local time as text "YYYY-MM-DD HH:MM:SS", which sorts
// and compares in time order.
#pragma once

#include "service/sqlite_db.h"

namespace tarvo::service {

// Sets WAL mode and creates every missing table, index and trigger. Safe to run
// on an existing database. Throws SqlError.
void ApplySchema(Connection& conn);

}  // namespace tarvo::service
