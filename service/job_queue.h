// The job queue's changes: outcomes, the overdue purge, and leases that let
// many mail services work one queue without mailing a job twice.
//
// A lease gives one worker a queued job until a time (LEASE_WORKER,
// LEASE_UNTIL, seconds since 1970); while it lasts no other worker is given
// that job. A job's outcome ends its lease; a lease that runs out (its worker
// died) lets the next worker take the job. A job deferred after a temporary
// failure keeps its place in the queue and is not leased before RETRY_AT.
// All of it lives in the database, so it holds across restarts of the service
// and across several services on one database.
//
// Every function runs in its own write transaction on session. Throws SqlError.
#pragma once

#include "service/database.h"

#include <cstdint>
#include <string>

namespace tarvo::service {

struct JobTime {
  int64_t now;             // seconds since 1970
  std::string local_text;  // the same moment as local "YYYY-MM-DD HH:MM:SS"
};
JobTime CurrentJobTime();

// The job was mailed: a history row (MAILED, message) and the job with its
// attachments leaves the queue. False when the job is not queued.
bool RecordMailed(SqlSession& session, int64_t job, const std::string& message);

// The job failed: a history row (FAILED, message); the job stays queued with
// RESULT_TYPE '4', FAIL_COUNT + 1 and LAST_MESSAGE, its lease ended. False
// when the job is not queued.
bool RecordFailed(SqlSession& session, int64_t job, const std::string& message);

// Queued jobs created more than days days before now move with their
// attachments into the history (PURGED).
void PurgeOverdue(SqlSession& session, int64_t days, const JobTime& now);

// Leases the first queued job with PK_NO > after that no live lease of
// another worker holds and whose retry time is due, to worker until
// now + lease_seconds. Its PK_NO, or 0 when there is none.
int64_t LeaseJob(SqlSession& session, int64_t after, const std::string& worker,
                 int64_t lease_seconds, const JobTime& now);

// As LeaseJob, for the first job with PK_NO > after whose lease ran out
// without an outcome (its worker died or lost its way): LEASE_UNTIL set and
// past. Workers take these up behind their own position in the queue.
int64_t LeaseAbandonedJob(SqlSession& session, int64_t after, const std::string& worker,
                          int64_t lease_seconds, const JobTime& now);

// The job failed for a temporary reason: a history row (DEFERRED, reason);
// the job stays queued with LAST_MESSAGE = reason, is not leased again before
// now + delay_seconds, and its lease ends. False when the job is not queued.
bool DeferJob(SqlSession& session, int64_t job, int64_t delay_seconds, const std::string& reason,
              const JobTime& now);

// Ends worker's lease of the job without an outcome (the job is taken at the
// next lease). False when worker holds no lease of a queued job of that key.
bool ReleaseJob(SqlSession& session, int64_t job, const std::string& worker);

}  // namespace tarvo::service
