// The job loop against a scripted report object and delivery: temporary and
// permanent failures with their schedule, outcomes the service does not
// record, refused recipients, mails too big for the server, and the cases the
// real service cannot be made to show (a job key that does not move on).
#include "job_lease.h"
#include "mail_service.h"

#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace tarvo::mailer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using Kind = DeliveryResult::Kind;

constexpr char kUrl[] = "http://127.0.0.1:1/ws";
// Has the same three values as the entry in ScriptedReport::endpoint_list, because the tests use
// it to ask the record for the position and the open jobs of that endpoint.
const Endpoint kEndpoint{"1", "ENGLISH", kUrl};

// A report object over a queue of jobs (getter name -> value). Like the
// service, a recorded success takes the job out of the queue.
// How the service client of a service without the lease columns answers the
// lease probe.
base::Result<std::string> NoLeaseColumns() {
  // The kind of error matters: a fault about the missing column means a service without leases,
  // which worker 1 then works alone, while a transport error leaves the endpoint for the next
  // pass.
  return base::Status::SoapFault("no such column: LEASE_UNTIL");
}

// fQuery picks a job and copies it into current_; the getters and the success and failure reports
// that follow refer to that job. Calls that change or move through the queue are logged in calls,
// so a test can check their order as well as their number.
class ScriptedReport : public ReportObject {
 public:
  using Job = std::map<std::string, std::string>;
  // Keyed by job number and sorted, which lets fQuery find the next job with upper_bound.
  std::map<int, Job> queue;
  std::string endpoint_list = "<DATA><WSDLS><PK_NO>1</PK_NO><CHAR>ENGLISH</CHAR><WSDL>" +
                              std::string(kUrl) + "</WSDL></WSDLS></DATA>";
  std::optional<int> repeat_job;  // fQuery always answers this job
  std::string failing_getter;     // a job getter whose call fails
  // 1 means the service recorded the outcome. Any other success_answer leaves the job in the
  // queue, and a defer_answer of 0 makes the mail service report the retry through
  // fReport_Mail_Fail instead.
  std::int32_t success_answer = 1, fail_answer = 1, defer_answer = 1;
  std::vector<std::string> calls;  // "fQuery <last>", "fail <pk>: <message>", ...

  base::Result<std::int32_t> CallNumber(const std::string& method,
                                        const std::vector<std::string>& args) override {
    // args[3] is the last key handled, and the answer is the first job above it: with jobs 5 and 6
    // queued, "5" gives job 6 and "6" gives 0, the end of the queue. No key counts as -1, so the
    // search begins at the first job.
    if (method == "fQuery") {
      calls.push_back("fQuery " + args[3]);
      current_.clear();
      const int last = args[3].empty() ? -1 : std::stoi(args[3]);
      auto it = repeat_job ? queue.find(*repeat_job) : queue.upper_bound(last);
      if (it == queue.end()) return 0;
      // A copy, so the getters still answer after Success has erased the job, and entries they add
      // by operator[] do not reach the queue.
      current_ = it->second;
      current_["fGet_PK_NO"] = std::to_string(it->first);
      return 1;
    }
    if (method == "fReport_Mail_Success") return Success("OK");
    if (method == "wsm_Report_Mail_Operation") {  // as the service client
      // Operation "3" reports a success with its text in args[2]. The other one the tests look at
      // is the retry, where args[1] is the job and args[2] the delay in seconds followed by the
      // reason, as in "defer 5: 60 temporary failure, ...".
      if (args[0] == "3") return Success(args[2]);
      calls.push_back("defer " + args[1] + ": " + args[2]);
      return defer_answer;
    }
    if (method == "fReport_Mail_Fail") {
      // The job stays in the queue after a failure, recorded or not. It is the position in the
      // delivery record that keeps a job given up from being fetched again.
      calls.push_back("fail " + current_["fGet_PK_NO"] + ": " + args[2]);
      return fail_answer;
    }
    return 1;  // fDelete_OverTime_Data, fDelete_Excel_Temp
  }
  // failing_getter comes first, so it can break a getter that would otherwise have an answer. A
  // job that does not mention fGet_NEED_MAIL wants a mail, and any other field it lacks reads as
  // empty.
  base::Result<std::string> CallText(const std::string& method) override {
    if (method == failing_getter) return base::Status::Transport(method + " failed (-1)");
    if (method == "fGet_WSDL_CHAR") return endpoint_list;
    if (method == "fGet_NEED_MAIL" && !current_.count(method)) return std::string("Y");
    return current_[method];
  }
  base::Result<std::string> GetText(const std::string&) override { return std::string(); }
  // As the service client of a service without leases.
  base::Result<std::string> CallTextWith(const std::string& method,
                                         const std::vector<std::string>&) override {
    if (method == "wsm_Get_RstZipUnicode") return NoLeaseColumns();
    return base::Status::NotFound(method + " is not available");
  }

 private:
  // Needs an fQuery that found a job before it, since the number comes from current_. The call is
  // logged even when success_answer keeps the job in the queue, so repeated reports show up in
  // calls.
  std::int32_t Success(const std::string& message) {
    calls.push_back("success " + current_["fGet_PK_NO"] + ": " + message);
    if (success_answer == 1) queue.erase(std::stoi(current_["fGet_PK_NO"]));
    return success_answer;
  }
  // The job of the last fQuery, empty when that found none.
  Job current_;
};

// Answers the scripted results in turn (then kSent), and keeps what it sent.
class ScriptedDelivery : public Delivery {
 public:
  // Used up from the front, one for each Deliver call. A test that scripts one result for job 5
  // therefore has job 6 sent normally in the same pass.
  std::vector<DeliveryResult> results;
  std::vector<std::string> sent;  // "name subject attachments links"
  std::vector<std::string> charsets;
  // accepted() runs only for a mail that is sent, and before the result goes back to the service.
  // Mails that fail leave no trace in sent or charsets.
  DeliveryResult Deliver(const MailMessage& mail, const std::string& name,
                         const std::function<void()>& accepted) override {
    DeliveryResult r;
    r.kind = Kind::kSent;
    r.where = "scripted";
    if (!results.empty()) {
      r = results.front();
      results.erase(results.begin());
    }
    if (r.kind == Kind::kSent) {
      accepted();
      std::string links;
      for (const Attachment& a : mail.attachments) links += a.link.empty() ? " attached" : " " + a.link;
      sent.push_back(name + " " + mail.subject + links);
      charsets.push_back(mail.charset);
    }
    return r;
  }
};

// where, size and refused keep their defaults; tests that need them set them on the result.
DeliveryResult Result(Kind kind, const std::string& reason) {
  DeliveryResult r;
  r.kind = kind;
  r.reason = reason;
  return r;
}

class NoFetcher : public Fetcher {
 public:
  base::Result<std::string> Fetch(const AttachmentItem&) override {
    // Job fields that name an attachment end in this error, whose text then appears in the output
    // line of the job.
    return base::Status::NotFound("no fetching here");
  }
};

class MailServiceTest : public ::testing::Test {
 protected:
  // Neither job names a sender, so both depend on mail_from, and neither has a report or an
  // attachment.
  void SetUp() override {
    Reopen();
    report_.queue[5] = {{"fGet_Mail_To", "a@example.com"}, {"fGet_Mail_SUBJECT", "five"}};
    report_.queue[6] = {{"fGet_Mail_To", "b@example.com"}, {"fGet_Mail_SUBJECT", "six"}};
    settings_.mail_from = "from@example.com";
  }
  // As after a restart.
  void Reopen() {
    // The old record is let go before its file is opened again, so two records never have the file
    // open at once.
    record_.reset();
    auto opened = DeliveryRecord::Open(dir_.File("record"));
    ASSERT_TRUE(opened) << opened.status().message();
    record_ = std::move(*opened);
  }
  // Makes a new MailService and new leases for each pass. What one pass has to know of an earlier
  // one, such as the number of tries, the time of the next one or an unrecorded success, can
  // therefore only come from record_ and the queue.
  void Pass() {
    out_.str("");
    err_.str("");
    MailService::Options options;
    // The service asks the test for the time, so hours of waiting pass by adding to now_.
    options.now = [this] { return now_; };
    // The same object answers as the service client; it leases nothing.
    JobLeases leases(report_, report_, "w1");
    MailService service(report_, settings_, delivery_, fetcher_, *record_, out_, err_, options,
                        &leases);
    ASSERT_TRUE(service.RunPass(nullptr));
  }
  std::vector<std::string> OutLines() const {
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }

  tarvo::testing::TempDir dir_{"mailer-loop"};
  ScriptedReport report_;
  MailSettings settings_;
  ScriptedDelivery delivery_;
  NoFetcher fetcher_;
  // Declared after dir_ and so destroyed before it, while the folder of its file is still in
  // place.
  std::unique_ptr<DeliveryRecord> record_;
  std::time_t now_ = 1'800'000'000;
  std::ostringstream out_, err_;
};

// Following a key that does not grow would fetch the same job forever, so the pass must leave the
// endpoint at the first such answer.
TEST_F(MailServiceTest, AJobKeyThatDoesNotMoveOnStopsTheEndpointInsteadOfLooping) {
  report_.queue[7] = {{"fGet_Mail_To", "c@example.com"}, {"fGet_Mail_SUBJECT", "seven"}};
  Pass();
  ASSERT_EQ(record_->Position(kEndpoint), "7");
  // The first pass took job 7 out of the queue; it has to be back for fQuery to have something to
  // repeat.
  report_.queue[7] = {{"fGet_Mail_To", "c@example.com"}};
  report_.repeat_job = 7;  // a service that answers the same job again
  report_.calls.clear();
  Pass();
  // One call in all: the repeated job is neither reported nor mailed, and no second fQuery
  // follows.
  EXPECT_THAT(report_.calls, ElementsAre("fQuery 7"));
  EXPECT_THAT(err_.str(), HasSubstr("endpoint 1: the service answered the job '7', which is not "
                                    "a key after '7'; going on with the next endpoint"));
}

TEST_F(MailServiceTest, ASuccessTheServiceDidNotRecordIsReportedAgainAndNeverSentAgain) {
  // The jobs stay in the queue, and the position may not move past a job whose outcome the service
  // has not recorded.
  report_.success_answer = -1;
  Pass();
  EXPECT_THAT(OutLines(), ElementsAre(HasSubstr("job 5: mailed"), HasSubstr("job 6: mailed")));
  EXPECT_THAT(out_.str(), HasSubstr("(the service did not record it; reported again"));
  EXPECT_EQ(record_->Position(kEndpoint), "");
  // After a restart the jobs are still queued: reported again, not sent.
  Reopen();
  Pass();
  EXPECT_THAT(OutLines(), ElementsAre(HasSubstr("job 5: mailed before; not sent again"),
                                      HasSubstr("job 6: mailed before; not sent again")));
  report_.success_answer = 1;
  Pass();
  EXPECT_THAT(OutLines(),
              ElementsAre("endpoint 1 job 5: mailed before; its success is recorded at the "
                          "service now",
                          "endpoint 1 job 6: mailed before; its success is recorded at the "
                          "service now"));
  // Three passes, one of them after reopening the record, and still one mail for each job: the
  // record knows that a mail was accepted before the service does.
  EXPECT_EQ(delivery_.sent.size(), 2u);
  EXPECT_EQ(record_->Position(kEndpoint), "6");
  // Once the service has recorded both, the position alone is enough and the entries of the jobs
  // are dropped.
  EXPECT_THAT(record_->Jobs(kEndpoint), IsEmpty());
}

TEST_F(MailServiceTest, TemporaryFailuresWaitGrowingDelaysWhileTheJobsBehindGoOn) {
  // Only job 5 gets this result. Job 6 finds the list empty and is sent in the same pass, past the
  // waiting job.
  delivery_.results = {Result(Kind::kTemporary, "smtp://h:25: RCPT TO:<a@example.com>: 450 4.2.0 Greylisted")};
  Pass();
  EXPECT_THAT(OutLines(),
              ElementsAre("endpoint 1 job 5: failed for the time being (try 1), tried again in 1 "
                          "min: smtp://h:25: RCPT TO:<a@example.com>: 450 4.2.0 Greylisted",
                          HasSubstr("job 6: mailed")));
  // The service gets the delay in seconds, 60, in front of the text that gives it in minutes.
  EXPECT_THAT(report_.calls, ::testing::Contains("defer 5: 60 temporary failure, tried again in 1 "
                                               "min: smtp://h:25: RCPT TO:<a@example.com>: 450 "
                                               "4.2.0 Greylisted"));
  EXPECT_EQ(record_->Position(kEndpoint), "");  // job 5 holds it
  // Not due yet: nothing happens.
  now_ += 30;
  Pass();
  EXPECT_THAT(OutLines(), IsEmpty());
  // Due: the delays grow 2, 4 ... minutes, at most an hour.
  const char* delays[] = {"2 min", "4 min", "8 min", "16 min", "32 min", "60 min", "60 min"};
  std::time_t wait = 60;
  for (const char* d : delays) {
    delivery_.results = {Result(Kind::kTemporary, "no reply in time")};
    now_ += wait;
    Pass();
    ASSERT_THAT(OutLines(), ElementsAre(HasSubstr(std::string("tried again in ") + d + ":"))) << d;
    // std::stoi reads the number in front of " min", so "2 min" makes the next round wait 120
    // seconds, just long enough for the job to be due.
    wait = std::stoi(d) * 60;
  }
  // Accepted at last: the position moves past it (job 6 has left the queue).
  now_ += wait;
  Pass();
  EXPECT_THAT(OutLines(), ElementsAre(HasSubstr("job 5: mailed")));
  EXPECT_EQ(record_->Position(kEndpoint), "5");
  EXPECT_THAT(record_->Jobs(kEndpoint), IsEmpty());
  // The order shows that job 6 went out while job 5 was waiting.
  EXPECT_THAT(delivery_.sent, ElementsAre("1_6 six", "1_5 five"));
}

TEST_F(MailServiceTest, TemporaryFailuresAreGivenUpAfterTheRetryHoursAndFaultsAsFailures) {
  settings_.retry_hours = 1;
  report_.defer_answer = 0;  // a service without retry times: the failure is recorded as "4"
  delivery_.results = {Result(Kind::kTemporary, "connection refused")};
  Pass();
  EXPECT_THAT(report_.calls, ::testing::Contains(HasSubstr(
                                 "fail 5: temporary failure, tried again in 1 min: connection refused")));
  // Exactly the one hour of retry_hours after the first failure: the limit is already reached at
  // that moment, not only beyond it.
  now_ += 3600;
  delivery_.results = {Result(Kind::kTemporary, "connection refused")};
  Pass();
  EXPECT_THAT(OutLines(), ElementsAre("endpoint 1 job 5: failed, given up: temporary failures for "
                                      "1 hour (MAIL_RETRY_HOURS), the last: connection refused"));
  // Given up and recorded: the position passes it, it is never tried again.
  EXPECT_EQ(record_->Position(kEndpoint), "5");
  // Job 5 is still in the scripted queue, so a silent pass shows that the search begins after the
  // position.
  Pass();
  EXPECT_THAT(OutLines(), IsEmpty());
  EXPECT_EQ(delivery_.sent.size(), 1u);
}

// A permanent failure is final in the record at once, even when the service does not take it.
// Later passes only repeat the report, with the reason kept in the record, and do not try the mail
// again.
TEST_F(MailServiceTest, PermanentFailuresAreGivenUpAtOnceAndReportedUntilRecorded) {
  report_.fail_answer = 0;
  delivery_.results = {Result(Kind::kPermanent, "smtp://h:25: MAIL FROM:<from@example.com>: 550 5.7.1 relaying denied")};
  Pass();
  EXPECT_THAT(OutLines(),
              ElementsAre("endpoint 1 job 5: failed, given up: smtp://h:25: MAIL "
                          "FROM:<from@example.com>: 550 5.7.1 relaying denied (the service did not "
                          "record it; reported again at the next pass)",
                          HasSubstr("job 6: mailed")));
  report_.fail_answer = 1;
  // Reopening shows that the reason was read back from the file and not kept in memory.
  Reopen();
  Pass();
  EXPECT_THAT(OutLines(), ElementsAre(HasSubstr("job 5: given up before: permanent failure: "
                                                "smtp://h:25: MAIL FROM:<from@example.com>: 550 "
                                                "5.7.1 relaying denied (recorded at the service now)")));
  Pass();
  EXPECT_THAT(OutLines(), IsEmpty());
  // The scripted failure was used up in the first pass, so another try of job 5 would have been
  // sent and would be listed here.
  EXPECT_THAT(delivery_.sent, ElementsAre("1_6 six"));
}

// What the job or the settings lack for a mail: the job's own fields make it
// unusable for good; a report or attachment that is not there yet, or a job
// that cannot be read, is tried again.
TEST_F(MailServiceTest, AJobThatCannotMakeAMailIsGivenUpOrTriedAgain) {
  // The report of a job is looked for as endpoint number, underscore, job number: 1_5.xlsx for job
  // 5 of endpoint 1.
  std::ofstream(dir_.File("1_5.xlsx")) << "PK workbook";
  const struct {
    const char* name;
    // Changes one thing in an otherwise good job, its settings or the report object, so the
    // expected line has a single cause.
    std::function<void(ScriptedReport::Job&, MailSettings&, ScriptedReport&)> change;
    const char* line;  // job 5's output line
  } cases[] = {
      {"two senders",
       [](auto& job, auto&, auto&) { job["fGet_Mail_FROM"] = "a@example.com, b@example.com"; },
       "failed, given up: the sender must be one address, not 'a@example.com, b@example.com'"},
      {"no sender", [](auto&, auto& s, auto&) { s.mail_from = ""; },
       "failed, given up: the job names no sender and MAIL_FROM is not set"},
      {"an unusable sender", [](auto& job, auto&, auto&) { job["fGet_Mail_FROM"] = "from@"; },
       "failed, given up: the sender 'from@' is not a usable mail address"},
      {"an unusable Bcc", [](auto& job, auto&, auto&) { job["fGet_Mail_BCC"] = "x y@example.com"; },
       "failed, given up: the recipient 'x y@example.com' is not a usable mail address"},
      {"a report that cannot be linked",
       [this](auto& job, auto& s, auto&) {
         // The report file exists and the folder is set, so the missing url_path is all that
         // stands in the way of the link.
         job["fGet_Report_Code"] = "SALES";
         s.file_path = dir_.path().string();
         s.attachment_url = true;
       },
       "failed, given up: MAIL_ATTACHMENT_URL is Y, but MAIL_URL_PATH is not set: the report "
       "cannot be linked"},
      {"no report folder", [](auto& job, auto&, auto&) { job["fGet_Report_Code"] = "SALES"; },
       "failed for the time being (try 1), tried again in 1 min: the job has a report, but the "
       "report folder (MAIL_FILE_PATH) is not set"},
      {"a report not made yet",
       [this](auto& job, auto& s, auto&) {
         job["fGet_Report_Code"] = "SALES";
         // Nobody creates this folder, so the file is not there yet and the job has to wait
         // instead of being given up.
         s.file_path = dir_.File("reports").string();
       },
       "failed for the time being (try 1), tried again in 1 min: the report file "},
      {"an attachment that cannot be fetched",
       [](auto& job, auto&, auto&) { job["fGet_Attachment"] = "http://h/a.pdf&a.pdf&&"; },
       "failed for the time being (try 1), tried again in 1 min: no fetching here"},
      {"a job that cannot be read",
       [](auto&, auto&, auto& report) { report.failing_getter = "fGet_Mail_CC"; },
       "failed for the time being (try 1), tried again in 1 min: the job cannot be read: "
       "fGet_Mail_CC failed (-1)"},
  };
  // Kept from before the first change, so that each case starts from the same job and settings.
  const ScriptedReport::Job five = report_.queue[5];
  const MailSettings settings = settings_;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    report_.queue = {{5, five}};
    report_.failing_getter.clear();
    settings_ = settings;
    // The record has to be closed before its file is removed. With a new one each case starts
    // without a history; otherwise a later case would not say "try 1", or would find job 5 already
    // passed.
    record_.reset();
    std::filesystem::remove(dir_.File("record"));
    Reopen();
    c.change(report_.queue[5], settings_, report_);
    Pass();
    // Job 5 is alone in the queue, so there must be exactly one line. The expected text need not
    // be all of it, as one case stops in front of a path.
    ASSERT_THAT(OutLines(), ElementsAre(HasSubstr(std::string("endpoint 1 job 5: ") + c.line)));
    EXPECT_THAT(delivery_.sent, IsEmpty());
  }
}

// A mail that at least one recipient gets counts as sent. Trying it again would deliver it twice
// to those who have it, so the refused addresses are only named in the report.
TEST_F(MailServiceTest, RefusedRecipientsAreListedInTheRecordedSuccess) {
  DeliveryResult partial = Result(Kind::kSent, "");
  partial.where = "smtp://h:25";
  partial.refused = {"x@example.com: 550 5.1.1 User unknown"};
  delivery_.results = {partial};
  report_.queue[5]["fGet_Mail_CC"] = "x@example.com, y@example.com";
  Pass();
  // One To and two Cc addresses make three, and the one refused leaves 2.
  EXPECT_THAT(OutLines()[0], HasSubstr("job 5: mailed to 2 recipient(s) with 0 attachment(s), Message-ID <"));
  EXPECT_THAT(OutLines()[0], HasSubstr("@example.com>: "
                                       "smtp://h:25 (refused: x@example.com: 550 5.1.1 User unknown)"));
  EXPECT_THAT(report_.calls,
              ::testing::Contains("success 5: OK; not delivered to: x@example.com: 550 5.1.1 User unknown"));
}

// The same answer of the server is tried without and with a URL for the report folder: without one
// the job is given up, with one the mail goes out again in the same pass.
TEST_F(MailServiceTest, AMailTooBigIsSentAgainWithTheReportAsALink) {
  std::ofstream(dir_.File("1_5.xlsx")) << "PK workbook";
  settings_.file_path = dir_.path().string();
  report_.queue[5]["fGet_Report_Code"] = "SALES";
  report_.queue[5]["fGet_Report_Name"] = "Sales";
  const ScriptedReport::Job with_report = report_.queue[5];
  DeliveryResult big = Result(Kind::kTooBig, "smtp://h:25: MAIL FROM:<from@example.com>: 552 5.3.4 Message size exceeds fixed limit");
  // The size appears in the output line, so the reader learns how far the mail is over the limit.
  big.size = 40000000;
  delivery_.results = {big};
  // Without MAIL_URL_PATH: a permanent failure with the size.
  Pass();
  EXPECT_THAT(OutLines()[0], HasSubstr("job 5: failed, given up: the mail has 40000000 octets, "
                                       "more than the server takes (MAIL_URL_PATH is not set, so "
                                       "the report cannot go as a link): smtp://h:25: MAIL "
                                       "FROM:<from@example.com>: 552 5.3.4 Message size exceeds "
                                       "fixed limit"));
  // With it: sent again at once with the link.
  report_.queue[7] = with_report;
  std::ofstream(dir_.File("1_7.xlsx")) << "PK workbook";
  settings_.url_path = "https://reports.example.com/files";
  // One refusal only: the second Deliver call of this pass, the one with the link, finds the list
  // empty and succeeds.
  delivery_.results = {big};
  Pass();
  EXPECT_THAT(delivery_.sent, ElementsAre("1_6 six", "1_7 five https://reports.example.com/files/1_7.xlsx"));
  EXPECT_THAT(OutLines()[0], HasSubstr("job 7: mailed to 1 recipient(s) with 0 attachment(s) and 1 link(s)"));
  // MAIL_ATTACHMENT_URL Y: always a link.
  settings_.attachment_url = true;
  report_.queue[8] = with_report;
  std::ofstream(dir_.File("1_8.xlsx")) << "PK workbook";
  Pass();
  EXPECT_EQ(delivery_.sent.back(), "1_8 five https://reports.example.com/files/1_8.xlsx");
}

TEST_F(MailServiceTest, MailEncodingIsUsedWhereItFitsAndAnUnknownOneIsSaidOnce) {
  report_.queue[5]["fGet_Mail_SUBJECT"] = "Relevé";
  report_.queue[6]["fGet_Mail_SUBJECT"] = "报告";
  settings_.encoding = "ISO-8859-1";
  Pass();
  // The charset is chosen for each mail: "Relevé" exists in ISO-8859-1 and "报告" does not, so job 6
  // changes to UTF-8 while job 5 keeps the setting.
  EXPECT_THAT(delivery_.charsets, ElementsAre("ISO-8859-1", "UTF-8"));
  const std::string does_not_fit =
      "tarvo_excel_mail: endpoint 1 job 6: the text does not fit the charset ISO-8859-1 "
      "(MAIL_ENCODING); the mail goes in UTF-8\n";
  EXPECT_THAT(err_.str(), HasSubstr(does_not_fit));
  EXPECT_THAT(err_.str(), Not(HasSubstr("job 5")));
  report_.queue[7] = {{"fGet_Mail_To", "c@example.com"}, {"fGet_Mail_SUBJECT", "x"}};
  report_.queue[8] = {{"fGet_Mail_To", "d@example.com"}, {"fGet_Mail_SUBJECT", "y"}};
  settings_.encoding = "NO-SUCH-CHARSET";
  Pass();
  // The list runs on over both passes; the last two entries are jobs 7 and 8.
  EXPECT_THAT(delivery_.charsets, ElementsAre("ISO-8859-1", "UTF-8", "UTF-8", "UTF-8"));
  const std::string unknown =
      "tarvo_excel_mail: the charset 'NO-SUCH-CHARSET' (MAIL_ENCODING) is not known to iconv; "
      "the mails of this pass go in UTF-8\n";
  // Once for the pass, not once a job.
  ASSERT_THAT(err_.str(), HasSubstr(unknown));
  // Equal first and last positions mean one occurrence. The ASSERT above is needed for that, as
  // two searches that find nothing would be equal too.
  EXPECT_EQ(err_.str().find(unknown), err_.str().rfind(unknown));
}

// The first endpoint has a number with a path in it and the second a URL with a line break. Both
// are skipped with a message, and the third is still worked.
TEST_F(MailServiceTest, JobsWithoutMailAndUnusableEndpoints) {
  report_.queue[5]["fGet_NEED_MAIL"] = "N";
  report_.endpoint_list =
      "<DATA><WSDLS><PK_NO>x/../1</PK_NO><CHAR>E</CHAR><WSDL>http://h/</WSDL></WSDLS>"
      "<WSDLS><PK_NO>2</PK_NO><CHAR>E</CHAR><WSDL>http://h/\nBad</WSDL></WSDLS>"
      "<WSDLS><PK_NO>1</PK_NO><CHAR>ENGLISH</CHAR><WSDL>" +
      std::string(kUrl) + "</WSDL></WSDLS></DATA>";
  Pass();
  EXPECT_THAT(OutLines(),
              ElementsAre("endpoint 1 job 5: no mail wanted (NEED_MAIL N), reported as done",
                          HasSubstr("endpoint 1 job 6: mailed")));
  // A job that wants no mail is still reported as a success, so it leaves the queue and the
  // position goes on. The last fQuery is the one that finds nothing and ends the endpoint.
  EXPECT_THAT(report_.calls,
              ElementsAre("fQuery ", "success 5: OK", "fQuery 5", "success 6: OK", "fQuery 6"));
  EXPECT_THAT(err_.str(), HasSubstr("the endpoint 'x/../1' is skipped"));
  EXPECT_THAT(err_.str(), HasSubstr("the endpoint '2' is skipped"));
  EXPECT_THAT(delivery_.sent, ElementsAre("1_6 six"));
}

// The report service's side of the leases, for the scripted queue: a service
// that leases when `leasing`, with some jobs held by other workers.
class ScriptedLeases : public ReportObject {
 public:
  // Keeps a reference, so the report must outlive this object. Leasing sees the live queue: a job
  // mailed and recorded is no longer offered.
  explicit ScriptedLeases(const ScriptedReport& report) : report_(report) {}
  std::set<int> held_by_others;
  std::vector<std::string> calls;  // "5 <after> <worker>", "7 <job> <worker>", ...
  base::Result<std::string> lease_probe = NoLeaseColumns();  // the answer to the lease probe
  base::Status lease_failure;                                 // every lease call fails so

  base::Result<std::int32_t> CallNumber(const std::string& method,
                                        const std::vector<std::string>& args) override {
    EXPECT_EQ(method, "wsm_Report_Mail_Operation");
    calls.push_back(args[0] + " " + args[1] + " " + args[2]);
    // A default base::Status is a success and lets the call through; only a test that sets
    // lease_failure gets it back here.
    if (!lease_failure) return lease_failure;
    if (args[0] != "5") return 0;
    // Gives the first job above args[1] that nobody else holds: with 5, 6 and 7 queued and 6 held,
    // asking after 5 gives 7. 0 means there is none left. The lease handed out is not remembered,
    // so the caller must pass a higher key to move on.
    for (auto it = report_.queue.upper_bound(std::stoi(args[1])); it != report_.queue.end(); ++it) {
      if (!held_by_others.count(it->first)) return it->first;
    }
    return 0;
  }
  base::Result<std::string> CallText(const std::string&) override { return std::string(); }
  base::Result<std::string> GetText(const std::string&) override { return std::string(); }
  base::Result<std::string> CallTextWith(const std::string& method,
                                         const std::vector<std::string>&) override {
    EXPECT_EQ(method, "wsm_Get_RstZipUnicode");
    return lease_probe;
  }

 private:
  const ScriptedReport& report_;
};

// A report object whose service has the lease columns.
class LeasingReport : public ScriptedReport {
 public:
  base::Result<std::string> CallTextWith(const std::string& method,
                                         const std::vector<std::string>& args) override {
    calls.push_back(method + " " + args[2]);
    // Answering this query instead of failing it is what tells JobLeases that the lease columns
    // exist.
    return std::string(method == "fGet_DB_Value" ? "0" : "");
  }
};

// Against a service that leases, each job is leased first and fetched with
// the key just below it; a job another worker holds is never fetched.
TEST_F(MailServiceTest, OnlyLeasedJobsAreFetchedAndMailed) {
  LeasingReport report;
  report.queue = report_.queue;
  report.queue[7] = {{"fGet_Mail_To", "c@example.com"}, {"fGet_Mail_SUBJECT", "seven"}};
  ScriptedLeases service_side(report);
  service_side.held_by_others = {6};
  // The first lease query goes to the report object, while the leases themselves are taken through
  // service_side.
  JobLeases leases(report, service_side, "w1@host:/inst");
  MailService::Options options;
  options.worker_id = "w1@host:/inst";
  MailService service(report, settings_, delivery_, fetcher_, *record_, out_, err_, options,
                      &leases);
  ASSERT_TRUE(service.RunPass(nullptr));
  EXPECT_THAT(delivery_.sent, ElementsAre("1_5 five", "1_7 seven"));
  std::vector<std::string> fetched;
  for (const std::string& c : report.calls)
    if (c.rfind("fQuery", 0) == 0) fetched.push_back(c);
  // fQuery looks for a key above the one it gets, so the key minus one fetches exactly the leased
  // job: 4 for job 5 and 6 for job 7. Going on from 5 would have fetched job 6, which another
  // worker holds.
  EXPECT_THAT(fetched, ElementsAre("fQuery 4", "fQuery 6"));
  // Each lease asks for a job after the one just worked, starting at 0. The request after 7 finds
  // none, and one closing call with operation 8 ends the pass.
  EXPECT_THAT(service_side.calls, ElementsAre("5 0 w1@host:/inst", "5 5 w1@host:/inst",
                                              "5 7 w1@host:/inst", "8 0 w1@host:/inst"));
  EXPECT_THAT(OutLines(), ElementsAre(HasSubstr("[w1@host:/inst] endpoint 1 job 5: mailed"),
                                      HasSubstr("[w1@host:/inst] endpoint 1 job 7: mailed")));
  // A service that leases gives no cause for the note about working alone.
  EXPECT_EQ(err_.str(), "");
}

// A service without leases: worked as before by worker 1, which says so once;
// the installation's other workers leave it alone.
TEST_F(MailServiceTest, AServiceWithoutLeasesIsWorkedAloneByTheFirstWorker) {
  ScriptedLeases service_side(report_);
  // Lives across both passes, unlike the service objects, so it can remember that the note has
  // been given.
  JobLeases first(report_, service_side, "w1@host:/inst");
  std::ostringstream errors;
  for (int pass = 0; pass < 2; ++pass) {
    MailService service(report_, settings_, delivery_, fetcher_, *record_, out_, errors,
                        MailService::Options{}, &first);
    ASSERT_TRUE(service.RunPass(nullptr));
  }
  EXPECT_THAT(delivery_.sent, ElementsAre("1_5 five", "1_6 six"));
  // After the probe no lease operation is sent to a service that has no leases.
  EXPECT_THAT(service_side.calls, IsEmpty());
  const std::string told = "the service does not lease jobs; this mail service works alone on it";
  const std::string all = errors.str();
  EXPECT_NE(all.find(told), std::string::npos) << all;
  EXPECT_EQ(all.find(told), all.rfind(told)) << all;

  // Gives the second worker a job it could take; with an empty queue the checks below would prove
  // little.
  report_.queue[7] = {{"fGet_Mail_To", "c@example.com"}, {"fGet_Mail_SUBJECT", "seven"}};
  report_.calls.clear();
  JobLeases second(report_, service_side, "w2@host:/inst");
  MailService::Options options;
  options.worker_number = 2;
  options.worker_id = "w2@host:/inst";
  MailService other(report_, settings_, delivery_, fetcher_, *record_, out_, err_, options,
                    &second);
  ASSERT_TRUE(other.RunPass(nullptr));
  // rfind with position 0 looks only at the start of the call. Even asking for a job counts as a
  // failure here, since nothing would keep worker 1 from mailing the same one.
  for (const std::string& c : report_.calls) EXPECT_EQ(c.rfind("fQuery", 0), std::string::npos) << c;
  EXPECT_THAT(err_.str(), HasSubstr("worker 1 of this installation works alone on it"));
  EXPECT_THAT(delivery_.sent, ElementsAre("1_5 five", "1_6 six"));
}

// A service that cannot be asked whether it leases, or whose lease calls
// fail: the endpoint is left for the next pass, never worked without leases,
// and the reason is said.
TEST_F(MailServiceTest, AnEndpointWhoseLeasesCannotBeAskedIsLeftForTheNextPass) {
  const struct {
    const char* name;
    bool service_leases;          // the probe's first query answers the lease columns
    base::Status probe_failure;   // else the service client's answer to it
    base::Status lease_failure;   // every lease call fails so
    const char* said;
  } cases[] = {
      {"probe not answered", false,
       base::Status::Transport("A connection with the server could not be established"), {},
       "tarvo_excel_mail: endpoint 1 (http://127.0.0.1:1/ws): the service cannot be asked "
       "whether it leases jobs: A connection with the server could not be established; the "
       "endpoint is left for the next pass"},
      {"lease call fails", true, {}, base::Status::Transport("The operation timed out"),
       "tarvo_excel_mail: endpoint 1: leasing a job failed: The operation timed out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LeasingReport leasing;
    ScriptedReport plain;
    // A reference and not a copy: a copy would be a plain ScriptedReport and lose the CallTextWith
    // of LeasingReport.
    ScriptedReport& report = c.service_leases ? static_cast<ScriptedReport&>(leasing) : plain;
    report.queue = report_.queue;
    ScriptedLeases service_side(report);
    // A success cannot stand in for the probe's answer, so the row without a probe failure keeps
    // the default. It does not matter there, because LeasingReport has already answered the first
    // query.
    if (!c.probe_failure.ok()) service_side.lease_probe = c.probe_failure;
    service_side.lease_failure = c.lease_failure;
    JobLeases leases(report, service_side, "w1@host:/inst");
    std::ostringstream out, err;
    MailService service(report, settings_, delivery_, fetcher_, *record_, out, err,
                        MailService::Options{}, &leases);
    ASSERT_TRUE(service.RunPass(nullptr));
    // Lets the caller tell a pass that left an endpoint out from a complete one, though RunPass
    // itself succeeds in both cases.
    EXPECT_FALSE(service.every_endpoint_worked());
    for (const std::string& call : report.calls) {
      EXPECT_NE(call.rfind("fQuery", 0), 0u) << "no job is fetched: " << call;
    }
    EXPECT_THAT(delivery_.sent, IsEmpty());
    EXPECT_THAT(err.str(), HasSubstr(c.said));
    // Not getting an answer must not be taken for a service without leases; working alone then
    // could mail jobs that another worker holds.
    EXPECT_THAT(err.str(), Not(HasSubstr("works alone")));
    EXPECT_EQ(out.str(), "");
  }
}

}  // namespace
}  // namespace tarvo::mailer
