// The enqueue interface: the check of a job's JSON (a table of refused
// bodies, each with its message), the credentials and channel rules, the one
// transaction that writes a job with its attachments, and the key it gets.
// In-process on the service's core library with a real SQLite database.
#include "service/job_enqueue.h"
#include "service/job_json.h"
#include "service/schema.h"
#include "service/sqlite_db.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <string>

namespace tarvo::service {
namespace {

using ::testing::HasSubstr;

constexpr char kPassword[] = "enqueue-test-password";

// Builds an Authorization header from the whole "user:password" text, so that a case can also
// leave out the colon. Basic(":x") encodes two bytes and gives "Basic Ong=".
std::string Basic(const std::string& user_password) {
  std::string b64(sodium_base64_encoded_len(user_password.size(), sodium_base64_VARIANT_ORIGINAL),
                  '\0');
  sodium_bin2base64(b64.data(), b64.size(),
                    reinterpret_cast<const unsigned char*>(user_password.data()),
                    user_password.size(), sodium_base64_VARIANT_ORIGINAL);
  // sodium_base64_encoded_len counts the terminating NUL that sodium_bin2base64 writes. For ":x"
  // that is 5 bytes for 4 characters; left in, the NUL would become part of the header.
  b64.pop_back();
  return "Basic " + b64;
}

TEST(JobJson, RefusesEveryBadBodyWithItsMessage) {
  // This text and the next are one byte over the limits of their fields: 4001 against 4000, and
  // 1048577 against 1048576.
  const std::string big(4001, 'x');
  const std::string huge(1024 * 1024 + 1, 'x');
  std::string many = R"({"MAIL_TO": "a@example.com", "ATTACHMENTS": [)";
  // Every item is valid by itself and a comma precedes all but the first, so the count, 101
  // against 100, is the only thing to refuse.
  for (int i = 0; i < 101; ++i) many += std::string(i ? "," : "") + R"({"URL": "http://h/f"})";
  many += "]}";
  struct Case {
    std::string body;
    // Looked for as a part of the message, so a row may give just the words that matter to it,
    // such as "path characters".
    const char* message;
  };
  // Object bodies that test another field carry a usable MAIL_TO, since otherwise the missing
  // recipient could be what gets reported. 1e999 is well-formed JSON but too large for a double,
  // and is expected to be refused like a syntax error. The last body is over the total limit
  // because its value alone has kMaxJobJsonBytes bytes and the 15 characters around it come on
  // top.
  const Case cases[] = {
      {"", "the body is not JSON"},
      {"{\"MAIL_TO\": ", "the body is not JSON"},
      {"{\"MAIL_TO\": \"a@example.com\"} trailing", "the body is not JSON"},
      {"{\"MAIL_TO\": \"\xff\xfe\"}", "the body is not JSON"},
      {"{\"USER_ID\": 1e999, \"MAIL_TO\": \"a@example.com\"}", "the body is not JSON"},
      {"[1, 2]", "the body must be a JSON object, not array"},
      {"\"MAIL_TO\"", "the body must be a JSON object, not string"},
      {R"({"MAIL_TO": "a@example.com", "MAIL_T0": "x"})", "unknown field 'MAIL_T0'"},
      {R"({"MAIL_TO": "a@example.com", "PK_NO": 5})", "unknown field 'PK_NO'"},
      {R"({"MAIL_TO": "a@example.com", "RESULT_TYPE": "3"})", "unknown field 'RESULT_TYPE'"},
      {R"({"MAIL_TO": "a@example.com", "mail_to": "b@example.com"})", "MAIL_TO is given twice"},
      {R"({"MSG_SUBJECT": "no recipient"})",
       "MAIL_TO is missing: a job with NEED_MAIL \"Y\" needs a recipient"},
      {R"({"NEED_MAIL": "Y", "MAIL_TO": "  "})", "MAIL_TO is missing"},
      {R"({"MAIL_TO": ["a@example.com"]})", "MAIL_TO must be a string, not array"},
      {R"({"MAIL_TO": "a@example.com", "NEED_FAX": true})", "NEED_FAX must be a string, not boolean"},
      {R"({"MAIL_TO": "a@example.com", "REPORT_CODE": "../../etc/passwd"})",
       "REPORT_CODE must not contain path characters"},
      {R"({"MAIL_TO": "a@example.com", "REPORT_CODE": "SALES/MONTHLY"})", "path characters"},
      {R"({"MAIL_TO": "a@example.com", "REPORT_CODE": "C:\\models\\x"})", "path characters"},
      {R"({"MAIL_TO": "a@example.com", "REPORT_CODE": "SALES\u0000"})", "path characters"},
      {R"({"MAIL_TO": "a@example.com", "MSG_SUBJECT": ")" + big + "\"}",
       "MSG_SUBJECT is longer than 4000 bytes"},
      {R"({"MAIL_TO": "a@example.com", "MSG_BODY": ")" + huge + "\"}",
       "MSG_BODY is longer than 1048576 bytes"},
      {R"({"MAIL_TO": "a@example.com", "ATTACHMENTS": {"URL": "http://h/f"}})",
       "ATTACHMENTS must be a list, not object"},
      {R"({"MAIL_TO": "a@example.com", "ATTACHMENTS": ["http://h/f"]})",
       "ATTACHMENTS[0] must be an object"},
      {R"({"MAIL_TO": "a@example.com", "ATTACHMENTS": [{"DISP_FILE_NAME": "a.pdf"}]})",
       "ATTACHMENTS[0].URL is missing"},
      {R"({"MAIL_TO": "a@example.com", "ATTACHMENTS": [{"URL": "http://h/f", "SIZE": 1}]})",
       "unknown field 'SIZE' in ATTACHMENTS[0]"},
      {R"({"MAIL_TO": "a@example.com", "ATTACHMENTS": [{"URL": "http://h/f?a=1&b=2"}]})",
       "ATTACHMENTS[0].URL must not contain '<' or '&'"},
      {R"({"MAIL_TO": "a@example.com", "ATTACHMENTS": [{"URL": "http://h/f", "ATTACHPWD": "p<w"}]})",
       "ATTACHMENTS[0].ATTACHPWD must not contain '<' (they"},
      {many, "ATTACHMENTS has more than 100 items"},
      {"{\"MAIL_TO\": \"" + std::string(kMaxJobJsonBytes, 'a') + "\"}", "the job is larger than"},
  };
  for (const Case& c : cases) {
    const auto job = ParseJobJson(c.body);
    EXPECT_FALSE(job) << c.body.substr(0, 80);
    // Bodies here reach over a megabyte, so a failure prints only their first 80 bytes.
    EXPECT_THAT(job.status().message(), HasSubstr(c.message)) << c.body.substr(0, 80);
  }
}

TEST(JobJson, TakesTheQueueColumnsAndAttachmentsOfAGoodBody) {
  // "mail_to" is matched without regard to case, the null MAIL_CC yields no column, and the number
  // 7 becomes the text "7". ATTACHPWD may hold the '&' that is refused in a URL.
  const auto job = ParseJobJson(
      R"({"mail_to": "a@example.com", "MSG_SUBJECT": "Sales", "USER_ID": 7, "MAIL_CC": null,
          "ATTACHMENTS": [{"URL": "https://h/a.pdf", "DISP_FILE_NAME": "a.pdf",
                           "ATTACHUSER": "u", "ATTACHPWD": "p&w"}]})");
  ASSERT_TRUE(job) << job.status().message();
  // Vectors compare in order: USER_ID is expected first although the body gives it third, so the
  // order does not follow the body. ATTACHMENT_FLG is not in the body; it follows from the
  // attachment list.
  EXPECT_EQ(job->columns, (std::vector<std::pair<std::string, std::string>>{
                              {"USER_ID", "7"},
                              {"MAIL_TO", "a@example.com"},
                              {"MSG_SUBJECT", "Sales"},
                              {"ATTACHMENT_FLG", "Y"}}));
  // ASSERT, because the lines below index the first element.
  ASSERT_EQ(job->attachments.size(), 1u);
  EXPECT_EQ(job->attachments[0].url, "https://h/a.pdf");
  EXPECT_EQ(job->attachments[0].attach_pwd, "p&w");
  // A job that wants no mail needs no recipient.
  const auto no_mail = ParseJobJson(R"({"NEED_MAIL": "N", "NEED_FAX": "Y", "FAX_NUMBER": "1"})");
  EXPECT_TRUE(no_mail) << no_mail.status().message();
}

// Members are built in the order of their declaration, and each relies on those above it: the path
// needs the directory, and jobs_ needs the path, the credentials and the counter. jobs_ is
// therefore built before SetUp has created the tables, so its constructor must not depend on them.
class JobEnqueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // sodium_init returns 1 when the library is already initialised, as it is from the second test
    // in a process on; only a negative value is a failure.
    ASSERT_GE(sodium_init(), 0);
    ApplySchema(*SqlDatabase::Open(db_.string())->OpenWriter());
  }
  // Calls the handler directly, without HTTP. trusted stands for the channel the request came
  // over, and false is answered with 403 even when the password is right.
  JsonAnswer Post(const std::string& body, const std::string& authorization,
                  bool trusted = true) {
    return jobs_.Handle({body, authorization, trusted});
  }
  // Opens a connection of its own for each call, so it sees only what has been committed. No row
  // and an empty text both give "", which is why the tests for absence use count(*).
  std::string Value(const std::string& sql) {
    Connection conn = Connection::Open(db_.string(), Connection::Mode::kReadOnly);
    Statement stmt(conn, sql);
    return stmt.Step() ? stmt.Text(0) : "";
  }

  testing::TempDir dir_{"job-enqueue"};
  std::filesystem::path db_ = dir_.File("service.db");
  CredentialCheck credentials_{std::string(kPassword)};
  // Counts the announcements of jobs_, whose callback holds this object; declared before jobs_, so
  // it is destroyed after it.
  std::atomic<int> queued_ = 0;
  JobEnqueue jobs_{SqlDatabase::Open(db_.string()), credentials_, [this] { ++queued_; }};
};

TEST_F(JobEnqueueTest, AGoodJobIsQueuedWithItsAttachmentsAndAnnounced) {
  // The password decides: "anyone" is accepted here as the user name, and an empty one is in the
  // tests below.
  const JsonAnswer a = Post(
      R"({"MAIL_TO": "a@example.com", "MSG_SUBJECT": "Sales", "REPORT_CODE": "SALES_MONTHLY",
          "ATTACHMENTS": [{"URL": "https://h/a.pdf", "DISP_FILE_NAME": "a.pdf"},
                          {"URL": "file:///srv/b.csv"}]})",
      Basic("anyone:" + std::string(kPassword)));
  ASSERT_EQ(a.status, 201) << a.body;
  const auto pk = nlohmann::json::parse(a.body).at("PK_NO").get<int64_t>();
  EXPECT_EQ(pk, 1);
  // One comparison covers all six columns, because || gives NULL as soon as one of them is NULL.
  // NEED_MAIL, ATTACHMENT_FLG and RESULT_TYPE are not in the body and must have been filled in.
  EXPECT_EQ(Value("SELECT MAIL_TO || '|' || MSG_SUBJECT || '|' || REPORT_CODE || '|' || "
                  "NEED_MAIL || '|' || ATTACHMENT_FLG || '|' || RESULT_TYPE FROM "
                  "Excel_Param_Mas_Buffer WHERE PK_NO = 1"),
            "a@example.com|Sales|SALES_MONTHLY|Y|Y|0");
  // The second attachment has no DISP_FILE_NAME, so its part ends in '&'. That also shows an empty
  // text was stored: with NULL the whole term would be NULL, and group_concat leaves those out.
  EXPECT_EQ(Value("SELECT group_concat(URL || '&' || DISP_FILE_NAME, '<') FROM "
                  "Excel_Param_Attach_Buffer WHERE MAS_PK_NO = 1"),
            "https://h/a.pdf&a.pdf<file:///srv/b.csv&");
  // One announcement for the job, not one for each attachment.
  EXPECT_EQ(queued_, 1);
}

TEST_F(JobEnqueueTest, TheKeyIsAboveEveryKeyTheQueueAndItsHistoryHeld) {
  // Jobs up to 105 were mailed and left the queue: a mail service's position
  // is 105, so a new job must come after it.
  Connection conn = Connection::Open(db_.string(), Connection::Mode::kReadWrite);
  // The queue itself stays empty, so a key taken from the queue alone would be 1 instead of 106.
  conn.Exec("INSERT INTO Excel_Mail_History (PK_NO, OUTCOME) VALUES (104, 'MAILED'), "
            "(105, 'MAILED')");
  const std::string auth = Basic(":" + std::string(kPassword));
  JsonAnswer a = Post(R"({"MAIL_TO": "a@example.com"})", auth);
  EXPECT_EQ(a.body, R"({"PK_NO":106})");
  // Now the queue holds the highest key, 300 against 105 in the history, so the next key is 301:
  // the larger of the two counts.
  conn.Exec("INSERT INTO Excel_Param_Mas_Buffer (PK_NO, MAIL_TO) VALUES (300, 'x@example.com')");
  a = Post(R"({"MAIL_TO": "a@example.com"})", auth);
  EXPECT_EQ(a.body, R"({"PK_NO":301})");
}

TEST_F(JobEnqueueTest, CredentialsAndChannelAreCheckedBeforeAnythingIsWritten) {
  // A valid job, so that nothing but the credentials or the channel can be the reason for a
  // refusal.
  const std::string job = R"({"MAIL_TO": "a@example.com"})";
  struct Case {
    const char* name;
    std::string authorization;
    bool trusted;
    int status;
    const char* message;
  };
  // "no colon" carries the right password but not in the form user:password. The last row has
  // correct credentials on an untrusted channel and gets 403, not 401, since asking for
  // credentials again would not help.
  const Case cases[] = {
      {"no header", "", true, 401, "access denied"},
      {"wrong password", Basic("1:wrong"), true, 401, "access denied"},
      {"no colon", Basic(kPassword), true, 401, "access denied"},
      {"not base64", "Basic !!!", true, 401, "access denied"},
      {"another scheme", "Bearer " + std::string(kPassword), true, 401, "access denied"},
      {"plain HTTP from elsewhere", Basic(":" + std::string(kPassword)), false, 403,
       "only over HTTPS or from this machine"},
  };
  for (const Case& c : cases) {
    const JsonAnswer a = Post(job, c.authorization, c.trusted);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_THAT(a.body, HasSubstr(c.message)) << c.name;
    EXPECT_EQ(a.ask_credentials, c.status == 401) << c.name;
    // An answer must not repeat the password, even where the request contained it.
    EXPECT_THAT(a.body, ::testing::Not(HasSubstr(kPassword))) << c.name;
  }
  // Without a configured password any credentials are answered with 403. The empty callback means
  // that this instance announces nothing.
  CredentialCheck none{std::nullopt};
  JobEnqueue without_password(SqlDatabase::Open(db_.string()), none, {});
  const JsonAnswer a = without_password.Handle({job, Basic(":x"), true});
  EXPECT_EQ(a.status, 403);
  EXPECT_THAT(a.body, HasSubstr("no password configured"));
  // Both instances write to the same file, so this one count covers the rows of the table and the
  // service without a password.
  EXPECT_EQ(Value("SELECT count(*) FROM Excel_Param_Mas_Buffer"), "0");
  EXPECT_EQ(queued_, 0);
}

TEST_F(JobEnqueueTest, ARefusedOrFailedJobLeavesNothingBehind) {
  const std::string auth = Basic(":" + std::string(kPassword));
  // The message quotes bytes that are not UTF-8; the answer is still JSON.
  JsonAnswer bad = Post("{\"MAIL_TO\": \"a\xff\"}", auth);
  EXPECT_EQ(bad.status, 400);
  EXPECT_TRUE(nlohmann::json::accept(bad.body)) << bad.body;
  JsonAnswer a = Post(R"({"MAIL_TO": "a@example.com", "ATTACHMENTS": [{"URL": "http://h/1"},
                          {"URL": "http://h/2", "BAD": "x"}]})",
                      auth);
  EXPECT_EQ(a.status, 400);
  // The index starts at 0, so [1] is the second attachment; the valid first one does not save the
  // job.
  EXPECT_EQ(a.body, R"({"error":"unknown field 'BAD' in ATTACHMENTS[1]"})");
  // A failure in the middle of the transaction (the second attachment row is
  // refused by a trigger) rolls back the job and the first attachment.
  Connection conn = Connection::Open(db_.string(), Connection::Mode::kReadWrite);
  // The WHEN clause lets the first attachment through. In SQLite, RAISE(ABORT) undoes only the
  // failing statement and leaves the transaction open, so the job row and the first attachment
  // vanish only if the service rolls back itself.
  conn.Exec("CREATE TRIGGER refuse AFTER INSERT ON Excel_Param_Attach_Buffer WHEN NEW.URL = "
            "'http://h/2' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  a = Post(R"({"MAIL_TO": "a@example.com", "ATTACHMENTS": [{"URL": "http://h/1"},
              {"URL": "http://h/2"}]})",
           auth);
  EXPECT_EQ(a.status, 500);
  EXPECT_THAT(a.body, HasSubstr("the job could not be queued: disk full"));
  // Both tables are counted, as a job without its attachments would be as wrong as attachments
  // without a job.
  EXPECT_EQ(Value("SELECT count(*) FROM Excel_Param_Mas_Buffer"), "0");
  EXPECT_EQ(Value("SELECT count(*) FROM Excel_Param_Attach_Buffer"), "0");
  EXPECT_EQ(queued_, 0);
  // The connection is still usable.
  conn.Exec("DROP TRIGGER refuse");
  // A transaction left open by the failure would show here, when the same JobEnqueue has to begin
  // a new one.
  EXPECT_EQ(Post(R"({"MAIL_TO": "a@example.com"})", auth).status, 201);
}

// In PostgreSQL, a row inserted with an explicit key does not advance the sequence behind an
// identity column. If the service did not move it along, the plain INSERT below would be given key
// 1, which is already taken.
TEST(JobEnqueuePostgres, KeysGivenByTheServiceAreNotHandedOutAgainToInsertsWithSql) {
  ASSERT_GE(sodium_init(), 0);
  const std::string uri = testing::SharedPostgresCluster().CreateDatabase();
  std::shared_ptr<SqlDatabase> db = SqlDatabase::Open(uri);
  ApplySchema(*db->OpenWriter());
  CredentialCheck credentials{std::string(kPassword)};
  JobEnqueue jobs(db, credentials, {});
  const std::string auth = Basic(":" + std::string(kPassword));
  // These two jobs take keys 1 and 2.
  for (const char* body : {R"({"MAIL_TO": "a@example.com"})", R"({"MAIL_TO": "b@example.com"})"}) {
    const JsonAnswer a = jobs.Handle({body, auth, true});
    ASSERT_EQ(a.status, 201) << a.body;
  }
  // Another program inserts without a key: the identity column goes on after
  // the service's keys instead of running into them.
  testing::PostgresCluster::Execute(
      uri, "INSERT INTO Excel_Param_Mas_Buffer (MAIL_TO) VALUES ('c@example.com')");
  // ORDER BY inside string_agg fixes the order of the text, which otherwise would depend on how
  // the rows are read.
  EXPECT_EQ(testing::PostgresCluster::QueryValue(
                uri, "SELECT string_agg(PK_NO || ' ' || MAIL_TO, ', ' ORDER BY PK_NO) FROM "
                     "Excel_Param_Mas_Buffer"),
            "1 a@example.com, 2 b@example.com, 3 c@example.com");
  // The other direction: the service has to go on after key 3, which the other program's insert
  // took.
  EXPECT_EQ(jobs.Handle({R"({"MAIL_TO": "d@example.com"})", auth, true}).body, R"({"PK_NO":4})");
}

}  // namespace
}  // namespace tarvo::service
