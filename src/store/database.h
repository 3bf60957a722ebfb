// The local database: the one process-wide connection go_Connection to the
// working file tarvo_Excel_Report.mdb in the install folder (an SQLite file
// under that name), the first copy from the model tarvo_Excel_Report_Model.mdb,
// the compaction at every open, and the small statement runners the other
// modules use.
//
// Threading: every call runs on the caller's thread; go_Connection is touched
// only from that thread. Compaction is skipped while another process has the
// working file open (store/connection.h).
#pragma once

#include "store/connection.h"

#include <optional>
#include <string>

namespace tarvo::store {

// Path of the working file and of the model, both in the install folder.
std::string WorkingDbPath();
std::string ModelDbPath();

// Makes sure go_Connection is open: copies the model to the working file only
// when that file is missing, compacts it (fCompact_DB with backup), opens it.
// True when the connection is open; on failure go_Connection stays unset.
bool fOpen_DB();

// Runs one statement on go_Connection, then lets the user interface process
// pending events. True when it ran; false when rejected, when the text holds
// more than one statement, or when there is no connection.
bool fExecute_SQL(const std::string& sSQL);

// Runs sInsert; when the database rejects it, runs sUpdate instead. False only
// when both were rejected (or there is no connection). Each must be one
// statement.
bool fExec_Insert_Update(const std::string& sInsert, const std::string& sUpdate);

// Runs one select on go_Connection; fails when rejected or without a
// connection.
base::Result<QueryResult> QueryRows(const std::string& sSQL);

// Closes and releases go_Connection (report object destruction); the next
// fOpen_DB opens it again.
void CloseDB();

}  // namespace tarvo::store
