// The report object as an automation client sees it: tarvo_script registers
// the component library in a registry file of the test's own and runs a script
// against the real report service, with the real sheet host and add-in found
// in the install folder.
#include "base/process_state.h"
#include "service_fixture.h"
#include "store/database.h"
#include "store/settings.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdlib.h>
#include <string>
#include <vector>

namespace tarvo::engine::testing {
namespace {

// The report object lives in the tarvo_script process, not in this one, so the report_ pointer and
// the recording transport of ServiceTest stay unused. The test judges the run by printed lines,
// log files and the service's database.
class ScriptTest : public ServiceTest {
 protected:
  // Runs `command` through the shell; the lines it printed (stdout and stderr).
  static std::vector<std::string> Run(const std::string& command, int* status) {
    std::vector<std::string> lines;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return lines;
    std::array<char, 4096> buffer{};
    std::string line;
    // fgets hands over at most 4095 characters a time, so a longer line arrives in pieces and is
    // complete only when a piece ends in a newline. A line of 5000 characters comes as 4095, then
    // 905 and its newline.
    while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) {
      line += buffer.data();
      if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        lines.push_back(line);
        line.clear();
      }
    }
    // Output that stops without a final newline still counts as a line.
    if (!line.empty()) lines.push_back(line);
    *status = pclose(pipe);
    return lines;
  }
};

TEST_F(ScriptTest, MailServiceSequenceThroughTheAutomationLayer) {
  JobRow job;
  job.pk_no = "41";
  job.subject = "Monthly \"figures\"";
  // The service starts first because url_ is known only then, and the settings below store it.
  // StartAndInit would not do here, as it creates the report object in this process.
  StartService(InsertJob(job) + InsertAttachment("41", "http://files/a.xlsx", "a.xlsx", "u", "p"));

  // The install folder: settings, the endpoint list, the sheet host and add-in.
  UseFolder();
  ASSERT_TRUE(store::fSave_Setting("WSDL", url_));
  // The blanks show that the setting comes back as stored: the script prints m_CHAR_SET with them.
  ASSERT_TRUE(store::fSave_Setting("CHAR_SET", " ENGLISH "));
  ASSERT_TRUE(store::fSave_Setting("MAIL_SMTP_SERVER", "smtp.example.org"));
  ASSERT_TRUE(store::fSave_Setting("SERVICE_PASSWORD", kServicePassword));
  ASSERT_TRUE(store::fExecute_SQL("INSERT INTO Excel_WSDL (PK_NO, WSDL, CHAR_SET) VALUES (7, " +
                                  Quoted(url_) + ", 'ENGLISH')"));
  // The script process opens this database next, so this process closes it first.
  store::CloseDB();
  std::filesystem::create_directory(folder_ + "bin");
  std::filesystem::create_symlink(TARVO_SHEET_HOST, folder_ + "bin/tarvo_sheet_host");
  std::filesystem::create_symlink(TARVO_ADDIN, folder_ + "Model_Report_Mail.xla");

  const std::string registry = root_ + "/classes";
  // The same assignments go before both commands, so the second run finds what the first one
  // registered. They sit in single quotes, so root_ must not contain one.
  const std::string env = "TARVO_CLASS_REGISTRY='" + registry + "' XDG_CONFIG_HOME='" + root_ +
                          "/config' TMPDIR='" + root_ + "' ";
  int status = -1;
  std::vector<std::string> out =
      Run(env + "'" TARVO_SCRIPT "' --register '" TARVO_LIBRARY "'", &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(out);

  const std::string script = root_ + "/mail.tsc";
  {
    // The block ends the stream's life, which flushes and closes the script before tarvo_script
    // reads it.
    std::ofstream s(script);
    s << "new r tarvo_Excel_Report.Czu_Excel_Report\n"
      << "call r fInit \"" << root_ << "\"\n"
      << "call r fGet_Setting\n"
      << "get r m_SMTP_Server\n"
      << "get r m_CHAR_SET\n"
      << "call r fGet_WSDL_CHAR\n"
      << "call r fQuery \"7\" \"" << url_ << "\" \"ENGLISH\" \"\"\n"
      << "call r fGet_PK_NO\n"
      << "call r fGet_Report_Code\n"
      << "call r fGet_Mail_To\n"
      << "call r fGet_Mail_SUBJECT\n"
      << "call r fGet_Mail_BODY\n"
      << "call r fGet_NEED_MAIL\n"
      << "call r fGet_NEED_FAX\n"
      << "call r fGet_Attachment\n"
      << "call r fReport_Mail_Success \"" << url_ << "\" \"ENGLISH\"\n"
      << "call r fQuery \"7\" \"" << url_ << "\" \"ENGLISH\" \"41\"\n"
      << "release r\n";
  }
  out = Run(env + "'" TARVO_SCRIPT "' '" + script + "'", &status);
  ASSERT_EQ(status, 0) << ::testing::PrintToString(out);
  // One line for each call and get, 16 in all; new and release print nothing. The first fQuery
  // names no job and finds 41. The second asks for 41 after its success was reported and gives 0,
  // because the job has left the queue.
  const std::vector<std::string> expected = {
      "= 1",
      "= 1",
      "= \"smtp.example.org\"",
      "= \" ENGLISH \"",
      "= \"<?xml version='1.0' encoding='utf-8' ?>\\r\\n<DATA>\\r\\n<WSDLS><PK_NO><![CDATA[7]]>"
      "</PK_NO><CHAR><![CDATA[ENGLISH]]></CHAR><WSDL><![CDATA[" +
          url_ + "]]></WSDL></WSDLS>\\r\\n</DATA>\"",
      "= 1",
      "= \"41\"",
      "= \"\"",
      "= \"to@example.org\"",
      "= \"Monthly \\\"figures\\\"\"",
      "= \"Header\\r\\n\\r\\nBody\\r\\n\\r\\nFooter\"",
      "= \"Y\"",
      "= \"N\"",
      "= \"http://files/a.xlsx&a.xlsx&u&p\"",
      "= 1",
      "= 0",
  };
  EXPECT_EQ(out, expected);
  // The real sheet host opened the add-in and ran its start-up macro.
  std::string log;
  // Every log file is read, so neither file names nor their order matter.
  for (const auto& entry : std::filesystem::directory_iterator(folder_ + "log")) {
    std::ifstream in(entry.path(), std::ios::binary);
    log.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_NE(log.find("[DLL] 222 gs_Install_Path=" + folder_ + "\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[DLL] 333 gs_Install_Path=" + folder_ + "\r\n"), std::string::npos) << log;
  EXPECT_EQ(service_->QueryValue("SELECT OUTCOME FROM Excel_Mail_History WHERE PK_NO = 41"),
            "MAILED");
  EXPECT_EQ(service_->QueryValue("SELECT COUNT(*) FROM Excel_Param_Mas_Buffer"), "0");
}

}  // namespace
}  // namespace tarvo::engine::testing
