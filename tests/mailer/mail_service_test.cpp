// The job loop against a scripted report object, delivery and fetcher: the
// cases the real service cannot be made to show (a job key that does not move
// on, outcome reports the service does not record), and the retry counting.
#include "mail_service.h"

#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace tarvo::mailer {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr char kUrl[] = "http://127.0.0.1:1/ws";

// A report object over a queue of jobs (getter name -> value).
class ScriptedReport : public ReportObject {
 public:
  using Job = std::map<std::string, std::string>;
  std::map<int, Job> queue;
  std::string endpoint_list = "<DATA><WSDLS><PK_NO>1</PK_NO><CHAR>ENGLISH</CHAR><WSDL>" +
                              std::string(kUrl) + "</WSDL></WSDLS></DATA>";
  std::optional<int> repeat_job;  // fQuery always answers this job
  std::int32_t success_answer = 1, fail_answer = 1;
  std::vector<std::string> calls;  // "fQuery <last>", "fReport_Mail_Fail <message>", ...

  std::optional<std::int32_t> CallNumber(const std::string& method,
                                         const std::vector<std::string>& args,
                                         std::string* error) override {
    if (method == "fQuery") {
      calls.push_back("fQuery " + args[3]);
      current_.clear();
      const int last = args[3].empty() ? -1 : std::stoi(args[3]);
      auto it = repeat_job ? queue.find(*repeat_job) : queue.upper_bound(last);
      if (it == queue.end()) return 0;
      current_ = it->second;
      current_["fGet_PK_NO"] = std::to_string(it->first);
      return 1;
    }
    if (method == "fReport_Mail_Success") {
      calls.push_back("success " + current_["fGet_PK_NO"]);
      return success_answer;
    }
    if (method == "fReport_Mail_Fail") {
      calls.push_back("fail " + current_["fGet_PK_NO"] + ": " + args[2]);
      return fail_answer;
    }
    return 1;  // fDelete_OverTime_Data, fDelete_Excel_Temp
  }
  std::string CallText(const std::string& method, std::string* error) override {
    if (method == "fGet_WSDL_CHAR") return endpoint_list;
    if (method == "fGet_NEED_MAIL" && !current_.count(method)) return "Y";
    return current_[method];
  }
  std::string GetText(const std::string& property, std::string* error) override { return {}; }

 private:
  Job current_;
};

class RecordingDelivery : public Delivery {
 public:
  std::vector<std::string> sent;  // "name subject"
  bool fail = false;
  bool Deliver(const MailMessage& mail, const std::string& name, std::string* where,
               std::string* error) override {
    if (fail) {
      *error = "the receiver is down";
      return false;
    }
    sent.push_back(name + " " + mail.subject);
    *where = "recorded";
    return true;
  }
};

class NoFetcher : public Fetcher {
 public:
  std::optional<std::string> Fetch(const AttachmentItem& item, std::string* error) override {
    *error = "no fetching here";
    return std::nullopt;
  }
};

class MailServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    state_ = std::make_unique<StateFile>(*StateFile::Load(dir_.File("state"), &error));
    report_.queue[5] = {{"fGet_Mail_To", "a@example.com"}, {"fGet_Mail_SUBJECT", "five"}};
    report_.queue[6] = {{"fGet_Mail_To", "b@example.com"}, {"fGet_Mail_SUBJECT", "six"}};
    settings_.mail_from = "from@example.com";
  }
  void Pass(int max_attempts = 3) {
    out_.str("");
    err_.str("");
    MailService service(report_, settings_, delivery_, fetcher_, *state_, out_, err_,
                        MailService::Options{max_attempts});
    ASSERT_TRUE(service.RunPass(nullptr));
  }
  std::vector<std::string> OutLines() const {
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  EndpointState Position() const { return state_->Get(Endpoint{"1", "ENGLISH", kUrl}); }

  tarvo::testing::TempDir dir_{"mailer-loop"};
  ScriptedReport report_;
  MailSettings settings_;
  RecordingDelivery delivery_;
  NoFetcher fetcher_;
  std::unique_ptr<StateFile> state_;
  std::ostringstream out_, err_;
};

TEST_F(MailServiceTest, AJobKeyThatDoesNotMoveOnStopsTheEndpointInsteadOfLooping) {
  Pass();
  ASSERT_EQ(Position().last, "6");
  report_.repeat_job = 6;  // a service that answers the same job again
  report_.calls.clear();
  Pass();
  EXPECT_THAT(report_.calls, ElementsAre("fQuery 6"));
  EXPECT_THAT(err_.str(), HasSubstr("endpoint 1: the service answered the job '6', which is not "
                                    "a key after '6'; going on with the next endpoint"));
  EXPECT_THAT(delivery_.sent, ElementsAre("1_5 five", "1_6 six"));
}

TEST_F(MailServiceTest, ASentMailIsNeverSentAgainEvenWhenTheServiceDidNotRecordIt) {
  report_.success_answer = -1;
  Pass();
  EXPECT_THAT(OutLines(), ElementsAre(HasSubstr("job 5: mailed"), HasSubstr("job 6: mailed")));
  EXPECT_THAT(out_.str(), HasSubstr("(the service did not record the success)"));
  EXPECT_EQ(Position(), (EndpointState{"6", "", 0}));
  // The service still has both queued; the next pass sends nothing.
  Pass();
  EXPECT_EQ(delivery_.sent.size(), 2u);
  EXPECT_THAT(OutLines(), IsEmpty());
}

TEST_F(MailServiceTest, FailedTriesAreCountedPerJobAndTheJobIsGivenUpAtTheLimit) {
  delivery_.fail = true;
  report_.fail_answer = 0;  // and the service does not record the failures
  const char* expected[] = {"attempt 1 of 3, tried again at the next pass",
                            "attempt 2 of 3, tried again at the next pass",
                            "attempt 3 of 3, given up"};
  for (const char* e : expected) {
    Pass();
    ASSERT_EQ(OutLines().size(), e == expected[2] ? 2u : 1u) << out_.str();
    EXPECT_THAT(OutLines()[0], HasSubstr(std::string("job 5: failed, ") + e +
                                         ": the receiver is down (the service did not record "
                                         "the failure)"));
  }
  // Given up, the position moved past 5 and job 6 got its first try.
  EXPECT_EQ(Position(), (EndpointState{"5", "6", 1}));
  // A job that succeeds clears the count.
  delivery_.fail = false;
  Pass();
  EXPECT_EQ(Position(), (EndpointState{"6", "", 0}));
  EXPECT_THAT(delivery_.sent, ElementsAre("1_6 six"));
}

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
  EXPECT_THAT(report_.calls,
              ElementsAre("fQuery ", "success 5", "fQuery 5", "success 6", "fQuery 6"));
  EXPECT_THAT(err_.str(), HasSubstr("the endpoint 'x/../1' is skipped"));
  EXPECT_THAT(err_.str(), HasSubstr("the endpoint '2' is skipped"));
  EXPECT_THAT(delivery_.sent, ElementsAre("1_6 six"));
}

}  // namespace
}  // namespace tarvo::mailer
