// tarvo_admin enqueue: the real program on an instance folder queues jobs at a
// real report service through its enqueue interface, and shows the service's
// message when the job is refused.
#include "admin_fixture.h"
#include "tests/support/report_service.h"

#include <gmock/gmock.h>

namespace tarvo::admin::test {
namespace {

using ::testing::HasSubstr;

// Queues jobs with the admin program at a running report service and then looks into the service's
// database for what arrived. Installation starts the service first, because its address is needed
// for the endpoint, then makes an instance and gives it the password and that endpoint. Enqueue
// runs the command on this instance, and service_ keeps the service alive until the test ends.
constexpr char kServicePassword[] = "admin-enqueue-service-secret";

class AdminEnqueueTest : public AdminTest {
 protected:
  // An instance with the service password and the service as endpoint 1.
  fs::path Installation() {
    tarvo::testing::ReportServiceOptions options;
    options.password = kServicePassword;
    service_ = std::make_unique<tarvo::testing::ReportServiceProcess>(std::move(options));
    const fs::path dir = Init();
    RunOptions input;
    input.input = kServicePassword;
    // The password goes in through standard input and not as an argument. It must equal the one
    // the service was started with.
    const RunResult set = Admin({"set", dir.string(), "SERVICE_PASSWORD"}, input);
    // EXPECT and not ASSERT, because ASSERT can't be used in a function that returns a value. A
    // failed setup is reported and the test still goes on.
    EXPECT_EQ(set.status, 0) << set.err;
    const RunResult add = Admin({"endpoints", dir.string(), "add", "1", service_->url(), ""});
    EXPECT_EQ(add.status, 0) << add.err;
    return dir;
  }
  RunResult Enqueue(const fs::path& dir, std::vector<std::string> args, std::string input = {}) {
    // Puts the command and the folder before the caller's arguments; Admin then puts the program's
    // path before these.
    args.insert(args.begin(), {"enqueue", dir.string()});
    RunOptions options;
    options.input = std::move(input);
    return Admin(args, options);
  }

  std::unique_ptr<tarvo::testing::ReportServiceProcess> service_;
};

TEST_F(AdminEnqueueTest, QueuesAJobFromFieldsOrJsonAndPrintsItsKey) {
  const fs::path dir = Installation();
  RunResult r = Enqueue(dir, {"MAIL_TO=alice@example.com", "MSG_SUBJECT=Monthly sales",
                              "REPORT_CODE=SALES_MONTHLY", "--attach", "https://h/terms.pdf"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The database is new for each test, so the first job gets key 1 and the JSON job below gets 2.
  EXPECT_EQ(r.out, "1\n");
  EXPECT_EQ(service_->QueryValue("SELECT MAIL_TO || '|' || MSG_SUBJECT || '|' || REPORT_CODE || "
                                 "'|' || ATTACHMENT_FLG FROM Excel_Param_Mas_Buffer WHERE PK_NO = 1"),
            "alice@example.com|Monthly sales|SALES_MONTHLY|Y");
  EXPECT_EQ(service_->QueryValue("SELECT URL FROM Excel_Param_Attach_Buffer WHERE MAS_PK_NO = 1"),
            "https://h/terms.pdf");
  r = Enqueue(dir, {"--json", "-"}, R"({"MAIL_TO": "bob@example.com", "MSG_BODY": "Grüße"})");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "2\n");
  EXPECT_EQ(service_->QueryValue("SELECT MSG_BODY FROM Excel_Param_Mas_Buffer WHERE PK_NO = 2"),
            "Grüße");
}

TEST_F(AdminEnqueueTest, ARefusedJobShowsTheServicesMessageAndFails) {
  const fs::path dir = Installation();
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // Status 1 stands for a job that could not be queued, 2 for arguments that do not form a job,
  // such as a field without "=" or fields given beside --json.
  const Case cases[] = {
      {{"MSG_SUBJECT=no recipient"}, 1, "the job was not queued: MAIL_TO is missing"},
      {{"MAIL_TO=a@example.com", "REPORT_CODE=../x"}, 1, "REPORT_CODE must not contain path"},
      {{"MAIL_TO=a@example.com", "COLOUR=red"}, 1, "unknown field 'COLOUR'"},
      {{"--endpoint", "7", "MAIL_TO=a@example.com"}, 1, "the installation has no endpoint 7"},
      {{"MAIL_TO"}, 2, "'MAIL_TO' is not FIELD=VALUE"},
      {{"--json", "-", "MAIL_TO=a@example.com"}, 2, "--json takes the whole job"},
  };
  for (const Case& c : cases) {
    const RunResult r = Enqueue(dir, c.args);
    EXPECT_EQ(r.status, c.status) << c.message << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(r.out, "") << c.message;
  }
  // Counted once after the loop, so a row left by any of the refused commands would show.
  EXPECT_EQ(service_->QueryValue("SELECT count(*) FROM Excel_Param_Mas_Buffer"), "0");
}

}  // namespace
}  // namespace tarvo::admin::test
