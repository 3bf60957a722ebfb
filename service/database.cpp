/*
 * Chooses the database backend by the target's prefix, and lends out sessions: Acquire reuses the
 * newest idle one or opens another, and the lease's destructor hands it back or closes it.
 */
#include "service/database.h"

#include "service/postgres_database.h"
#include "service/sqlite_database.h"

namespace tarvo::service {

bool SqlDatabase::IsPostgresUri(std::string_view target) {
  return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

std::unique_ptr<SqlDatabase> SqlDatabase::Open(const std::string& target) {
  if (IsPostgresUri(target)) return OpenPostgresDatabase(target);
  return OpenSqliteDatabase(target);
}

SessionPool::Lease::~Lease() {
  // A moved-from lease has no session left to return.
  if (!session_) return;
  std::lock_guard lock(pool_->mutex_);
  if (!session_->usable()) {
    // The database went away: the idle sessions are most likely cut off too.
    pool_->idle_.clear();
    return;
  }
  if (!discard_) pool_->idle_.push_back(std::move(session_));
}

SessionPool::Lease SessionPool::Acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto session = std::move(idle_.back());
      idle_.pop_back();
      return Lease(this, std::move(session));
    }
  }
  // Opened outside the lock, so a slow connection holds up no other thread.
  return Lease(this, opener_());
}

}  // namespace tarvo::service
