// Fixture of the engine tests that talk to the real report service: the
// engine fixture plus the model database copied into the install folder, a
// report service process on loopback started with the test's own data, and a
// recording transport under go_WebService so a test sees every request.
#pragma once

#include "base/process_state.h"
#include "engine_fixture.h"
#include "store/settings.h"
#include "store/sql_text.h"
#include "tarvo/Czu_Excel_Report.h"
#include "tarvo/clsws_zuRPT_OC4J.h"
#include "tests/support/report_service.h"
#include "tests/webservice/recording_transport.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::engine::testing {

using webservice::testing::RecordingTransport;
using webservice::testing::SentCall;

inline constexpr char kServicePassword[] = "engine-test-secret";

// One queued job as the test inserts it into the service's queue.
struct JobRow {
  std::string pk_no;
  std::string user_id = "U1";
  std::string user_name = "User One";
  std::string name = "Name One";
  std::string org_id = "O1";
  std::string org_name = "Org One";
  std::string loc_id = "L1";
  std::string loc_name = "Loc One";
  std::string report_code;
  std::string attachment_flg = "Y";
  std::string need_mail = "Y";
  std::string mail_from = "from@example.org";
  std::string mail_to = "to@example.org";
  std::string mail_cc = "cc@example.org";
  std::string mail_bcc = "bcc@example.org";
  std::string subject = "Subject";
  std::string header = "Header";
  std::string body = "Body";
  std::string footer = "Footer";
  std::string need_fax = "N";
  std::string fax_number = "555-0100";
  std::string result_type = "0";
};

inline std::string Quoted(const std::string& text) { return "'" + store::DoubleQuotes(text) + "'"; }

inline std::string InsertJob(const JobRow& j) {
  return "INSERT INTO Excel_Param_Mas_Buffer (PK_NO, USER_ID, USER_NAME, NAME, ORG_ID, ORG_NAME, "
         "LOC_ID, LOC_NAME, REPORT_CODE, ATTACHMENT_FLG, NEED_MAIL, MAIL_FROM, MAIL_TO, MAIL_CC, "
         "MAIL_BCC, MSG_SUBJECT, MSG_HEADER, MSG_BODY, MSG_FOOTER, NEED_FAX, FAX_NUMBER, "
         "RESULT_TYPE) VALUES (" +
         j.pk_no + ", " + Quoted(j.user_id) + ", " + Quoted(j.user_name) + ", " + Quoted(j.name) +
         ", " + Quoted(j.org_id) + ", " + Quoted(j.org_name) + ", " + Quoted(j.loc_id) + ", " +
         Quoted(j.loc_name) + ", " + Quoted(j.report_code) + ", " + Quoted(j.attachment_flg) +
         ", " + Quoted(j.need_mail) + ", " + Quoted(j.mail_from) + ", " + Quoted(j.mail_to) + ", " +
         Quoted(j.mail_cc) + ", " + Quoted(j.mail_bcc) + ", " + Quoted(j.subject) + ", " +
         Quoted(j.header) + ", " + Quoted(j.body) + ", " + Quoted(j.footer) + ", " +
         Quoted(j.need_fax) + ", " + Quoted(j.fax_number) + ", " + Quoted(j.result_type) + ");\n";
}

inline std::string InsertAttachment(const std::string& mas_pk_no, const std::string& url,
                                    const std::string& file, const std::string& user,
                                    const std::string& password) {
  return "INSERT INTO Excel_Param_Attach_Buffer (MAS_PK_NO, URL, DISP_FILE_NAME, ATTACHUSER, "
         "ATTACHPWD) VALUES (" +
         mas_pk_no + ", " + Quoted(url) + ", " + Quoted(file) + ", " + Quoted(user) + ", " +
         Quoted(password) + ");\n";
}

inline std::string InsertReport(const std::string& code, const std::string& char_set,
                                const std::string& name) {
  return "INSERT INTO excel_report (report_code, char_set, REPORT_NAME) VALUES (" + Quoted(code) +
         ", " + Quoted(char_set) + ", " + Quoted(name) + ");\n";
}

class ServiceTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    unsetenv("TARVO_SERVICE_PASSWORD");
    std::filesystem::copy_file(TARVO_MODEL_DB, folder_ + "tarvo_Excel_Report_Model.mdb");
    sent_ = std::make_shared<std::vector<SentCall>>();
  }

  void TearDown() override {
    report_.reset();
    service_.reset();
    EngineTest::TearDown();
  }

  // Starts the service with `seed` SQL, stores its endpoint and the service
  // password in the local settings, and runs fInit on a new report object whose
  // client records every request.
  void StartAndInit(const std::string& seed) {
    StartService(seed);
    UseFolder();
    ASSERT_TRUE(store::fSave_Setting("WSDL", url_));
    ASSERT_TRUE(store::fSave_Setting("SERVICE_PASSWORD", kServicePassword));
    report_ = std::make_unique<Czu_Excel_Report>();
    ASSERT_EQ(report_->fInit(folder_), 1);
    RecordCalls();
  }

  void StartService(const std::string& seed) {
    tarvo::testing::ReportServiceOptions options;
    options.seed_sql = seed;
    options.password = kServicePassword;
    service_ = std::make_unique<tarvo::testing::ReportServiceProcess>(std::move(options));
    url_ = service_->url();
  }

  // Replaces go_WebService by a client over the recording transport.
  void RecordCalls(RecordingTransport::Answerer answer = {}) {
    base::State().go_WebService =
        std::make_shared<clsws_zuRPT_OC4J>(std::make_unique<RecordingTransport>(sent_, answer));
  }

  // The sSQL of every Get_RstZipUnicode request, in order.
  std::vector<std::string> SentQueries() const {
    std::vector<std::string> out;
    for (const SentCall& c : *sent_) {
      if (c.operation == "Get_RstZipUnicode") out.push_back(c.args.at("sSQL"));
    }
    return out;
  }

  std::unique_ptr<tarvo::testing::ReportServiceProcess> service_;
  std::string url_;
  std::unique_ptr<Czu_Excel_Report> report_;
  std::shared_ptr<std::vector<SentCall>> sent_;
};

}  // namespace tarvo::engine::testing
