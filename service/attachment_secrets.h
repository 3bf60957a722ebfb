// Attachment passwords (ATTACHPWD) at rest: the queue keeps them sealed with
// the service's key (service/secret_box.h) and the history keeps none. The
// service seals the passwords it writes itself (service/job_enqueue.h); rows
// that other programs insert with SQL are sealed by SealStoredSecrets, and
// row-set answers carry the password in clear again (service/rowset_query.h).
// Works on every database backend (plain SQL through SqlSession).
#pragma once

#include "service/database.h"
#include "service/secret_box.h"

#include <cstdint>

namespace tarvo::service {

// The column whose values are kept sealed.
inline constexpr const char* kSealedColumn = "ATTACHPWD";

// Seals every ATTACHPWD of the queue stored in clear and empties the
// passwords of the history, in one transaction; on SQLite the old page
// images are then wiped from the write-ahead log. Answers the number of
// queue rows sealed. Throws SqlError.
int64_t SealStoredSecrets(SqlSession& session, const SecretBox& box);

}  // namespace tarvo::service
