// The SQLite backend of the service database (service/database.h): one file,
// WAL mode. Writers use BEGIN IMMEDIATE, so write transactions of every
// process on the file exclude each other. Readers are connections opened
// read-only with query_only, the dialect functions (to_date, nvl), an
// authorizer that allows only reads and refuses load_extension and
// fts3_tokenizer, a limit on the size of one value, and a progress handler
// that stops a query at its time limit or when the service stops.
#pragma once

#include "service/database.h"

#include <memory>
#include <string>

namespace tarvo::service {

// Opens (creating when missing) the SQLite file at path. Throws SqlError.
std::unique_ptr<SqlDatabase> OpenSqliteDatabase(const std::string& path);

}  // namespace tarvo::service
