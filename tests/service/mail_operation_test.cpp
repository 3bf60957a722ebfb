// Report_Mail_Operation against the running service: outcomes recorded in the
// history, mailed jobs leaving the queue with their attachments in the same
// transaction, the overdue purge, and many clients at once.
#include "tests/service/service_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tarvo::service_test {
namespace {

// Sends job outcomes, purges and time renewals over SOAP and judges them by reading the service's
// tables directly. The seed holds one job created now and two long overdue ones, so a purge has
// both something to take and something to leave. Helpers flatten a table into one string, so a
// single comparison covers the rows, their order and the absence of extra ones. The last test
// swaps the seed for a queue of its own and lets threads compete for it. The seed relies on
// SQLite's strftime, so it needs an SQLite database.
constexpr const char* kQueue =
    "insert into Excel_Param_Mas_Buffer (PK_NO, NAME, MAIL_TO, REPORT_CODE, CREATE_TIME) values"
    " (10, 'recent', 'a@example.com', 'R1', strftime('%Y-%m-%d %H:%M:%S','now','localtime')),"
    " (11, 'old', 'b@example.com', '', '2000-01-01 00:00:00'),"
    " (12, 'older', 'c@example.com', '', '1999-06-30 12:00:00');"
    "insert into Excel_Param_Attach_Buffer (MAS_PK_NO, URL, DISP_FILE_NAME) values"
    " (10, 'u1', 'f1'), (10, 'u2', 'f2'), (11, 'u3', 'f3');";

class MailOperationTest : public ServiceTest {
 protected:
  // GoogleTest runs this before each TEST_F, so a test may count on the three jobs and three
  // attachments of kQueue.
  void SetUp() override { Start(testing::SeededWith(kQueue)); }

  SoapAnswer Operation(const std::string& type, const std::string& key,
                       const std::string& message) {
    return client().Call("Report_Mail_Operation",
                         {{"sType", type}, {"sPK_NO", key}, {"sMessage", message}});
  }
  // Sorts by the selected column and keeps duplicates: a job with two attachments shows up twice,
  // as in "10,10,11". An empty table gives an empty string.
  std::string Keys(const std::string& table, const std::string& column = "PK_NO") {
    std::string out;
    for (const auto& row : service().Query("select " + column + " from " + table + " order by 1"))
      out += (out.empty() ? "" : ",") + row[0];
    return out;
  }
  // Ordered by HIST_NO and not by job, so that two outcomes of the same job can be told apart by
  // their place in the string.
  std::string History() {
    std::string out;
    for (const auto& row : service().Query(
             "select PK_NO, OUTCOME, OUTCOME_MESSAGE, RESULT_TYPE, NAME from Excel_Mail_History "
             "order by HIST_NO"))
      out += row[0] + " " + row[1] + " " + row[2] + " " + row[3] + " " + row[4] + ";";
    return out;
  }
};

TEST_F(MailOperationTest, MailedJobMovesToHistoryWithItsAttachments) {
  EXPECT_EQ(Ok(Operation("3", "10", "OK")), "1");
  EXPECT_EQ(Keys("Excel_Param_Mas_Buffer"), "11,12");
  // Only the attachment of job 11 is left. Both rows of job 10 went with it, found through
  // MAS_PK_NO.
  EXPECT_EQ(Keys("Excel_Param_Attach_Buffer", "MAS_PK_NO"), "11");
  EXPECT_EQ(History(), "10 MAILED OK 3 recent;");
  EXPECT_EQ(Keys("Excel_Attach_History", "URL"), "u1,u2");
  // The job is never served again.
  EXPECT_EQ(Ok(Operation("3", "10", "OK")), "0");
  // The repeated outcome was answered "0" and must not add a second history row.
  EXPECT_EQ(History(), "10 MAILED OK 3 recent;");
}

TEST_F(MailOperationTest, FailedJobIsRecordedAndStaysQueued) {
  // The angle brackets and the ampersand have to pass through the XML of the request and arrive in
  // the table as plain characters.
  EXPECT_EQ(Ok(Operation("4", "11", "mailbox <full> & rejected")), "1");
  EXPECT_EQ(Ok(Operation("4", "11", "second try failed")), "1");
  EXPECT_EQ(Keys("Excel_Param_Mas_Buffer"), "10,11,12");
  // The queue row counts the failures but keeps only the latest message. The earlier message
  // survives in the history alone.
  EXPECT_EQ(
      service().QueryValue("select RESULT_TYPE || '|' || FAIL_COUNT || '|' || LAST_MESSAGE from "
                           "Excel_Param_Mas_Buffer where PK_NO = 11"),
      "4|2|second try failed");
  EXPECT_EQ(History(),
            "11 FAILED mailbox <full> & rejected 4 old;11 FAILED second try failed 4 old;");
  EXPECT_EQ(Keys("Excel_Param_Attach_Buffer", "MAS_PK_NO"), "10,10,11");
  // A failed job can still be mailed later.
  EXPECT_EQ(Ok(Operation("3", "11", "OK")), "1");
  EXPECT_EQ(Keys("Excel_Param_Mas_Buffer"), "10,12");
}

// The keys "10 " and "1e1" would both reach the seeded job 10 if the text were converted loosely
// to a number. They must count as unknown keys, answered with "0" and not with a fault.
TEST_F(MailOperationTest, UnknownJobsAnswerZeroAndChangeNothing) {
  for (const char* key : {"999", "", "abc", "10 ", "1e1", "-10"}) {
    EXPECT_EQ(Ok(Operation("3", key, "OK")), "0") << "'" << key << "'";
    EXPECT_EQ(Ok(Operation("4", key, "failed")), "0") << "'" << key << "'";
  }
  EXPECT_EQ(Keys("Excel_Param_Mas_Buffer"), "10,11,12");
  EXPECT_EQ(History(), "");
}

TEST_F(MailOperationTest, PurgeMovesOverdueJobsAndAttachmentsIntoHistory) {
  // Two jobs are moved and yet the answer is "1", so it tells that the purge ran, not how many
  // jobs it took. The second purge below answers the same with nothing to move.
  EXPECT_EQ(Ok(Operation("0", "30", "")), "1");
  EXPECT_EQ(Keys("Excel_Param_Mas_Buffer"), "10");
  EXPECT_EQ(Keys("Excel_Param_Attach_Buffer", "URL"), "u1,u2");
  EXPECT_EQ(Keys("Excel_Mail_History"), "11,12");
  // Both values are equal, so the order in which group_concat joins them does not matter.
  EXPECT_EQ(service().QueryValue("select group_concat(OUTCOME) from Excel_Mail_History"),
            "PURGED,PURGED");
  // Job 12 has no attachments, so the one of job 11 is all that moves.
  EXPECT_EQ(Keys("Excel_Attach_History", "URL"), "u3");
  // Nothing is overdue any more.
  EXPECT_EQ(Ok(Operation("0", "30", "")), "1");
  EXPECT_EQ(Keys("Excel_Param_Mas_Buffer"), "10");
  EXPECT_EQ(Keys("Excel_Mail_History"), "11,12");
}

TEST_F(MailOperationTest, PurgeWithoutAWholeNumberOfDaysAnswersZeroAndChangesNothing) {
  for (const char* days : {"", "abc", "-1", "2.5", " 30", "30 ", "0x10"}) {
    EXPECT_EQ(Ok(Operation("0", days, "")), "0") << "'" << days << "'";
  }
  // Without sPK_NO the purge behaves as with an empty number of days. A missing sType, by
  // contrast, is a fault.
  EXPECT_EQ(Ok(client().Call("Report_Mail_Operation", {{"sType", "0"}})), "0");
  EXPECT_EQ(Keys("Excel_Param_Mas_Buffer"), "10,11,12");
  EXPECT_EQ(History(), "");
}

TEST_F(MailOperationTest, PurgeOfZeroDaysTakesEverythingOlderThanNow) {
  // Job 10 was created as the service was seeded, perhaps within the same second as the purge.
  // Moving it back one minute makes it older than now in any case.
  service().Execute(
      "update Excel_Param_Mas_Buffer set CREATE_TIME = "
      "strftime('%Y-%m-%d %H:%M:%S','now','localtime','-1 minutes') where PK_NO = 10");
  EXPECT_EQ(Ok(Operation("0", "0", "")), "1");
  EXPECT_EQ(Keys("Excel_Param_Mas_Buffer"), "");
  EXPECT_EQ(Keys("Excel_Mail_History"), "10,11,12");
}

TEST_F(MailOperationTest, OutTimeModifyKeepsAJobFromThePurge) {
  EXPECT_EQ(Ok(client().Call("OutTime_Modify", {{"sPK_CODE", "11"}}, "sUser_NO")), "1");
  EXPECT_EQ(Ok(client().Call("OutTime_Modify", {{"sPK_CODE", "404"}}, "sUser_NO")), "0");
  EXPECT_EQ(Ok(Operation("0", "30", "")), "1");
  // Jobs 11 and 12 were both overdue. Only 11 had its time renewed, so 12 is the one purged.
  EXPECT_EQ(Keys("Excel_Param_Mas_Buffer"), "10,11");
}

TEST_F(MailOperationTest, UnknownTypeIsAClientFault) {
  ExpectFault(Operation("9", "10", ""), "soap:Client",
              "Report_Mail_Operation: unknown sType '9' (expected 0, 3, 4, 5, 6, 7 or 8)");
  ExpectFault(client().Call("Report_Mail_Operation", {{"sPK_NO", "10"}}), "soap:Client",
              "the argument sType is missing");
  EXPECT_EQ(Keys("Excel_Param_Mas_Buffer"), "10,11,12");
}

// Checks that parallel requests neither drop an outcome nor apply one twice, with 8 * 25 = 200
// jobs that have one attachment apiece.
TEST_F(MailOperationTest, ConcurrentClientsLoseNoOutcome) {
  constexpr int kThreads = 8;
  constexpr int kJobsPerThread = 25;
  std::string seed = "delete from Excel_Param_Attach_Buffer; delete from Excel_Param_Mas_Buffer;";
  for (int j = 1; j <= kThreads * kJobsPerThread; ++j) {
    seed += "insert into Excel_Param_Mas_Buffer (PK_NO, NAME) values (" + std::to_string(j) +
            ", 'job " + std::to_string(j) + "');";
    seed += "insert into Excel_Param_Attach_Buffer (MAS_PK_NO, URL) values (" + std::to_string(j) +
            ", 'u" + std::to_string(j) + "');";
  }
  service().Execute(seed);

  // Every thread fails each of its jobs once, then mails it; all threads also
  // race to mail job 1, which exactly one of them may win.
  std::atomic<int> wins_on_shared{0}, errors{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      SoapClient c(service().url(), service().password());
      auto call = [&](const char* type, int job) {
        SoapAnswer a =
            c.Call("Report_Mail_Operation",
                   {{"sType", type}, {"sPK_NO", std::to_string(job)}, {"sMessage", "t"}});
        // A fault turns into text that cannot equal "1", so the comparisons below count it as an
        // error or as a lost race.
        return a.return_text.value_or("fault: " + a.fault_string);
      };
      if (call("3", 1) == "1") ++wins_on_shared;
      for (int k = 0; k < kJobsPerThread; ++k) {
        // Gives the threads separate ranges: thread 0 gets jobs 1 to 25 and thread 7 gets 176 to
        // 200. Nobody else touches these jobs, so both calls must answer "1".
        const int job = t * kJobsPerThread + k + 1;
        // Job 1 belongs to the race above. Failing or mailing it here would give thread 0 an
        // answer that depends on timing.
        if (job == 1) continue;
        if (call("4", job) != "1") ++errors;
        if (call("3", job) != "1") ++errors;
      }
    });
  }
  for (auto& th : threads) th.join();

  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(wins_on_shared.load(), 1);
  EXPECT_EQ(service().QueryValue("select count(*) from Excel_Param_Mas_Buffer"), "0");
  EXPECT_EQ(service().QueryValue("select count(*) from Excel_Param_Attach_Buffer"), "0");
  // Comparing distinct jobs with all rows shows both kinds of damage: a lost outcome lowers both
  // numbers, a doubled one raises only the second.
  EXPECT_EQ(service().QueryValue(
                "select count(distinct PK_NO) || '/' || count(*) from Excel_Mail_History where "
                "OUTCOME = 'MAILED'"),
            "200/200");
  // One less than the number of jobs, because job 1 is mailed in the race without being failed
  // first.
  EXPECT_EQ(
      service().QueryValue("select count(*) from Excel_Mail_History where OUTCOME = 'FAILED'"),
      "199");
  EXPECT_EQ(service().QueryValue("select count(distinct MAS_PK_NO) from Excel_Attach_History"),
            "200");
}

}  // namespace
}  // namespace tarvo::service_test
