// fOpen_DB, the statement runners and the connection's lifetime (database.h).
#include "store/database.h"

#include "base/event_pump.h"
#include "base/log.h"
#include "base/process_state.h"
#include "store/compaction.h"
#include "store/file_ops.h"
#include "store/files.h"

#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace tarvo::store {
namespace {

constexpr unsigned kWorkingFileMode = 0644;

// Creates the working file as a copy of the model. The copy is complete before
// it takes the working file's name, and an existing working file (one another
// process made meanwhile) is never replaced.
base::Status CreateFromModel(const std::string& model, const std::string& working) {
  int fd = ::open(model.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::Status::NotFound("the model database " + model + " cannot be read");
  bool exists = false;
  // Without replace, the copy takes its name by a hard link, which fails when the name is taken.
  // exists tells that case from a real failure, and the return below counts it as success, since
  // another process's finished copy serves as well.
  base::Status status = PublishCopy(fd, working, kWorkingFileMode, /*replace=*/false, &exists);
  ::close(fd);
  return exists ? base::Status() : status;
}

// Null until fOpen_DB has succeeded and again after CloseDB. The raw pointer does not keep the
// connection alive, so it is fetched anew for each statement.
Connection* Current() { return base::State().go_Connection.get(); }

}  // namespace

std::string WorkingDbPath() { return base::InstallPath("tarvo_Excel_Report.mdb"); }

std::string ModelDbPath() { return base::InstallPath("tarvo_Excel_Report_Model.mdb"); }

bool fOpen_DB() {
  auto& state = base::State();
  if (state.go_Connection) return true;
  try {
    const std::string working = WorkingDbPath();
    if (!fFile_Exist(working)) {
      if (base::Status created = CreateFromModel(ModelDbPath(), working); !created) {
        base::fWrite_Log("fOpen_DB: " + created.message());
        return false;
      }
    }
    // Has to come before Open: a connection holds a shared lock for its whole life, and compaction
    // needs the exclusive one. The result is not looked at, so the file is opened whether or not
    // it was compacted.
    fCompact_DB(working, true);
    auto connection = Connection::Open(working);
    if (!connection) {
      base::fWrite_Log("fOpen_DB: " + connection.status().message());
      return false;
    }
    state.go_Connection = std::move(*connection);
    return true;
  } catch (const std::exception& e) {
    base::fWrite_Log(std::string("fOpen_DB: ") + e.what());
    return false;
  }
}

bool fExecute_SQL(const std::string& sSQL) {
  bool ran = false;
  try {
    if (Connection* c = Current()) ran = c->ExecuteOne(sSQL).ok();
  } catch (const std::exception&) {
    ran = false;
  }
  // Runs after a rejected statement too. c is out of scope by now, so an event handler that closes
  // the connection leaves no stale pointer here.
  base::CurrentEventPump().ProcessPendingEvents();
  return ran;
}

bool fExec_Insert_Update(const std::string& sInsert, const std::string& sUpdate) {
  try {
    Connection* c = Current();
    if (!c) return false;
    // The update runs after any failed insert, whatever the reason, not just a duplicate key.
    return c->ExecuteOne(sInsert).ok() || c->ExecuteOne(sUpdate).ok();
  } catch (const std::exception&) {
    return false;
  }
}

base::Result<QueryResult> QueryRows(const std::string& sSQL) {
  try {
    if (Connection* c = Current()) return c->Query(sSQL);
    return base::Status::NotFound("the local database is not open");
  } catch (const std::exception& e) {
    return base::Status::Io(e.what());
  }
}

void CloseDB() { base::State().go_Connection.reset(); }

}  // namespace tarvo::store
