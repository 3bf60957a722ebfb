// The PostgreSQL backend of the service database (service/database.h), through
// libpq. Several service processes may share one database: write transactions
// are read committed and lock the rows they change (SqlSession::ForUpdate,
// FOR UPDATE SKIP LOCKED for job leases).
//
// Client queries (ClientQuery) run in a READ ONLY transaction with a
// statement_timeout, with the dialect functions (to_date, nvl of the schema
// tarvo_dialect) first on the search path, read row by row (so an answer
// that grows too large is stopped, not held). The role of the URI may not be a
// superuser nor a member of pg_read_server_files, pg_write_server_files or
// pg_execute_server_program (Open refuses it), and functions that read or
// write server files, large objects, other sessions or settings are refused by
// name before a query runs.
#pragma once

#include "service/database.h"

#include <memory>
#include <string>
#include <string_view>

namespace tarvo::service {

// Connects to the database of uri and checks its role. Throws SqlError
// (kConnection: "cannot connect to URI: libpq's message", the URI without its
// password; kRefused for a role with rights on server files).
std::unique_ptr<SqlDatabase> OpenPostgresDatabase(const std::string& uri);

// uri without its password (the user-info part after ':' and any password=
// parameter).
std::string UriWithoutPassword(std::string_view uri);

// The first function a client query may not call on PostgreSQL, or "" when
// there is none (names compared without case; quoted and schema-qualified
// names included).
std::string ForbiddenPostgresFunction(std::string_view sql);

}  // namespace tarvo::service
