/*
 * Changes queued jobs and records their outcomes in history tables, with all state held in the
 * database and none kept here between calls. RecordMailed, RecordFailed and DeferJob each build a
 * list of statements that locks the job, copies it into the history and then deletes or updates
 * it; RunOutcome runs the list as a unit. PurgeOverdue does the same copying and deleting for all
 * jobs older than a cutoff. LeaseJob and LeaseAbandonedJob pass different conditions to
 * LeaseWhere, which marks one row with a worker and an end time. An outcome or ReleaseJob ends
 * that lease.
 */
#include "service/job_queue.h"

#include <ctime>

namespace tarvo::service {
namespace {

// The job columns copied between the queue and its history.
constexpr const char* kJobColumns =
    "USER_ID, USER_NAME, NAME, ORG_ID, ORG_NAME, LOC_ID, LOC_NAME, REPORT_CODE, ATTACHMENT_FLG, "
    "NEED_MAIL, MAIL_FROM, MAIL_TO, MAIL_CC, MAIL_BCC, MSG_SUBJECT, MSG_HEADER, MSG_BODY, "
    "MSG_FOOTER, NEED_FAX, FAX_NUMBER";
// The attachment columns copied into the history; the password is not kept
// there (it is written as '').
constexpr const char* kAttachColumns = "URL, DISP_FILE_NAME, ATTACHUSER, ATTACHPWD";
// Must keep the same number and order of entries as kAttachColumns, because the two stand opposite
// each other in INSERT ... SELECT.
constexpr const char* kAttachHistoryValues = "URL, DISP_FILE_NAME, ATTACHUSER, ''";

// Every part has a fixed width with the largest unit first, so these texts sort in the order of
// the times they show. PurgeOverdue compares CREATE_TIME with such a text.
std::string LocalText(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Locks the queued job (PostgreSQL), first in an outcome's statements, so
// that an outcome recorded for it meanwhile waits; the statements after it
// change nothing when the job is not queued.
SqlStatement LockJob(SqlSession& session, int64_t job) {
  return {"SELECT 1 FROM Excel_Param_Mas_Buffer WHERE PK_NO = ?" +
              std::string(session.ForUpdate()),
          {job}};
}

// Copies from the queue's row, so it must run before the statement that changes or deletes that
// row. When the job is not queued the SELECT finds nothing and no history row appears. The values
// follow the order of the question marks: three for the SELECT list, then the key.
SqlStatement WriteHistory(int64_t job, const std::string& result_type, const std::string& outcome,
                          const std::string& message) {
  const std::string columns = kJobColumns;
  return {"INSERT INTO Excel_Mail_History (PK_NO, " + columns +
              ", RESULT_TYPE, CREATE_TIME, OUTCOME, OUTCOME_MESSAGE) SELECT PK_NO, " + columns +
              ", ?, CREATE_TIME, ?, ? FROM Excel_Param_Mas_Buffer WHERE PK_NO = ?",
          {result_type, outcome, message, job}};
}

// Runs an outcome's statements in one transaction; true when the last one
// changed the job (it was queued).
bool RunOutcome(SqlSession& session, const std::vector<SqlStatement>& statements) {
  SqlTransaction tx(session);
  // Only the last count decides, so each list must end with the statement on the job's own row in
  // Excel_Param_Mas_Buffer, and must not be empty.
  const bool queued = session.RunAll(statements).back() > 0;
  tx.Commit();
  return queued;
}

}  // namespace

JobTime CurrentJobTime() {
  const std::time_t now = std::time(nullptr);
  return {static_cast<int64_t>(now), LocalText(now)};
}

// The attachments are copied before they are deleted, and the job's own row goes last: its count
// is 1 for a queued job and 0 otherwise, while a job without attachments would give 0 for the
// statements before it.
bool RecordMailed(SqlSession& session, int64_t job, const std::string& message) {
  const std::string attach_columns = kAttachColumns;
  return RunOutcome(
      session,
      {LockJob(session, job), WriteHistory(job, "3", "MAILED", message),
       {"INSERT INTO Excel_Attach_History (PK_NO, MAS_PK_NO, " + attach_columns +
            ") SELECT PK_NO, MAS_PK_NO, " + kAttachHistoryValues +
            " FROM Excel_Param_Attach_Buffer WHERE MAS_PK_NO = ?",
        {job}},
       {"DELETE FROM Excel_Param_Attach_Buffer WHERE MAS_PK_NO = ?", {job}},
       {"DELETE FROM Excel_Param_Mas_Buffer WHERE PK_NO = ?", {job}}});
}

// The row stays, with its lease cleared to '' and 0. LeaseJob can hand it out again to a worker
// that asks from a lower key. RETRY_AT is not touched, so no delay is added.
bool RecordFailed(SqlSession& session, int64_t job, const std::string& message) {
  return RunOutcome(
      session, {LockJob(session, job), WriteHistory(job, "4", "FAILED", message),
                {"UPDATE Excel_Param_Mas_Buffer SET RESULT_TYPE = '4', FAIL_COUNT = FAIL_COUNT + "
                 "1, LAST_MESSAGE = ?, LEASE_WORKER = '', LEASE_UNTIL = 0 WHERE PK_NO = ?",
                 {message, job}}});
}

void PurgeOverdue(SqlSession& session, int64_t days, const JobTime& now) {
  // Computed once, so that every step below picks jobs by the same limit. For 30 days it lies
  // 2592000 seconds back; a job created exactly at the cutoff stays.
  const std::string cutoff = LocalText(static_cast<std::time_t>(now.now - days * 86400));
  const std::string job_columns = kJobColumns;
  const std::string attach_columns = kAttachColumns;
  SqlTransaction tx(session);
  // Lock the overdue jobs first, so an outcome recorded meanwhile waits.
  session.Query("SELECT PK_NO FROM Excel_Param_Mas_Buffer WHERE CREATE_TIME < ?" +
                    std::string(session.ForUpdate()),
                {cutoff});
  const std::string overdue = "SELECT PK_NO FROM Excel_Param_Mas_Buffer WHERE CREATE_TIME < ?";
  // The order matters: both copies come before the deletes, and the attachments go before the
  // jobs, since the subquery finds them through the job rows. Each step has exactly one question
  // mark, for the cutoff.
  const std::string steps[] = {
      "INSERT INTO Excel_Mail_History (PK_NO, " + job_columns +
          ", RESULT_TYPE, CREATE_TIME, OUTCOME, OUTCOME_MESSAGE) SELECT PK_NO, " + job_columns +
          ", RESULT_TYPE, CREATE_TIME, 'PURGED', 'overdue by " + std::to_string(days) +
          " days' FROM Excel_Param_Mas_Buffer WHERE CREATE_TIME < ?",
      "INSERT INTO Excel_Attach_History (PK_NO, MAS_PK_NO, " + attach_columns +
          ") SELECT PK_NO, MAS_PK_NO, " + kAttachHistoryValues +
          " FROM Excel_Param_Attach_Buffer WHERE MAS_PK_NO IN (" + overdue + ")",
      "DELETE FROM Excel_Param_Attach_Buffer WHERE MAS_PK_NO IN (" + overdue + ")",
      "DELETE FROM Excel_Param_Mas_Buffer WHERE CREATE_TIME < ?",
  };
  for (const std::string& sql : steps) session.Run(sql, {cutoff});
  tx.Commit();
}

namespace {

// One statement, so that it needs no transaction of its own. PostgreSQL:
// jobs another service is leasing right now are skipped, not waited for;
// SQLite: the write transaction keeps other leases out.
int64_t LeaseWhere(SqlSession& session, const std::string& condition, int64_t after,
                   const std::string& worker, int64_t lease_seconds, const JobTime& now) {
  // The condition must hold exactly two question marks, first for the time and then for the
  // worker, to fit the list of values. With now at 1000 and a lease of 60 seconds, LEASE_UNTIL
  // becomes 1060.
  auto rows = session.Query(
      "UPDATE Excel_Param_Mas_Buffer SET LEASE_WORKER = ?, LEASE_UNTIL = ? WHERE PK_NO = "
      "(SELECT PK_NO FROM Excel_Param_Mas_Buffer WHERE PK_NO > ? AND " +
          condition + " AND RETRY_AT <= ? ORDER BY PK_NO LIMIT 1" +
          std::string(session.dialect() == SqlDialect::kPostgres ? " FOR UPDATE SKIP LOCKED" : "") +
          ") RETURNING PK_NO",
      {worker, now.now + lease_seconds, after, now.now, worker, now.now});
  // 0 can stand for "none" because the keys given by InsertJob start at 1.
  return rows->Next() ? std::stoll(rows->Text(0)) : 0;
}

}  // namespace

int64_t LeaseJob(SqlSession& session, int64_t after, const std::string& worker,
                 int64_t lease_seconds, const JobTime& now) {
  // A cleared lease has LEASE_UNTIL 0 and so passes the first test, as does one that ends at this
  // very second. The second test lets a worker take its own job again while the lease still runs.
  return LeaseWhere(session, "(LEASE_UNTIL <= ? OR LEASE_WORKER = ?)", after, worker,
                    lease_seconds, now);
}

int64_t LeaseAbandonedJob(SqlSession& session, int64_t after, const std::string& worker,
                          int64_t lease_seconds, const JobTime& now) {
  // AND binds more tightly than OR: the row has a lease that ran out, or it belongs to this
  // worker. The test for more than 0 leaves out jobs whose lease was cleared.
  return LeaseWhere(session, "(LEASE_UNTIL > 0 AND LEASE_UNTIL <= ? OR LEASE_WORKER = ?)", after,
                    worker, lease_seconds, now);
}

bool DeferJob(SqlSession& session, int64_t job, int64_t delay_seconds, const std::string& reason,
              const JobTime& now) {
  // With now at 1000 and a delay of 300, the leases skip the job until 1300. FAIL_COUNT stays as
  // it is, unlike in RecordFailed.
  return RunOutcome(
      session, {LockJob(session, job), WriteHistory(job, "6", "DEFERRED", reason),
                {"UPDATE Excel_Param_Mas_Buffer SET LAST_MESSAGE = ?, RETRY_AT = ?, LEASE_WORKER = "
                 "'', LEASE_UNTIL = 0 WHERE PK_NO = ?",
                 {reason, now.now + delay_seconds, job}}});
}

bool ReleaseJob(SqlSession& session, int64_t job, const std::string& worker) {
  SqlTransaction tx(session);
  // The worker is part of the condition, so a worker whose lease ran out and passed to another
  // cannot end the new one. A lease that ran out but was not taken over still counts as held, and
  // gives true.
  const int64_t changed = session.Run(
      "UPDATE Excel_Param_Mas_Buffer SET LEASE_WORKER = '', LEASE_UNTIL = 0 WHERE PK_NO = ? AND "
      "LEASE_WORKER = ? AND LEASE_UNTIL > 0",
      {job, worker});
  tx.Commit();
  return changed > 0;
}

}  // namespace tarvo::service
