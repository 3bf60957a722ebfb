// Secrets at rest in the running service: the modes of the database files
// and the key file under umask 022, attachment passwords never readable in
// the database files (queued through the service, mailed into the history),
// passwords inserted in clear with SQL sealed by the service, and every row
// set answering the password in clear.
#include "tests/service/payload_decode.h"
#include "tests/support/job_client.h"
#include "tests/service/service_fixture.h"
#include "tests/support/postgres_cluster.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tarvo::service_test {
namespace {


namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kSecret = "Attach-Secret-4711";
constexpr const char* kSqlSecret = "Sql-Inserted-Secret-0815";

// Every file of the service's database folder, with its mode.
std::map<std::string, unsigned> FileModes(const fs::path& folder) {
  std::map<std::string, unsigned> modes;
  for (const auto& entry : fs::directory_iterator(folder)) {
    struct stat st {};
    if (stat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      modes[entry.path().filename().string()] = st.st_mode & 07777;
  }
  return modes;
}

// The folder's files that hold text among their bytes.
std::string FilesHolding(const fs::path& folder, const std::string& text) {
  std::string found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    if (bytes.str().find(text) != std::string::npos) found += entry.path().filename().string() + " ";
  }
  return found;
}

class SecretsTest : public ServiceTest {
 protected:
  void SetUp() override {
    old_umask_ = umask(022);
    Start();
    folder_ = service().db_path().parent_path();
  }
  void TearDown() override { umask(old_umask_); }

  void Enqueue(const std::string& password) {
    const std::string body = R"({"MAIL_TO": "a@example.com", "ATTACHMENTS": [{"URL": "http://h/f.pdf",
        "DISP_FILE_NAME": "f.pdf", "ATTACHUSER": "u", "ATTACHPWD": ")" + password + R"("}]})";
    testing::JobAnswer answer = testing::PostJob(service().url(), body, service().password());
    ASSERT_EQ(answer.status, 201) << answer.body;
  }
  std::string AttachmentRows() {
    auto xml = DecodePayload(Ok(client().Query(
        "select MAS_PK_NO, ATTACHUSER, ATTACHPWD from Excel_Param_Attach_Buffer order by PK_NO")));
    return xml.value_or("<undecodable>");
  }

  mode_t old_umask_ = 0;
  fs::path folder_;
};

TEST_F(SecretsTest, DatabaseAndKeyFilesAreOwnerOnlyUnderUmask022) {
  Enqueue("x");  // writes: the -wal and -shm files exist
  const auto modes = FileModes(folder_);
  const std::string db = service().db_path().filename().string();
  for (const std::string& name : {db, db + "-wal", db + "-shm", db + ".key"})
    EXPECT_TRUE(modes.count(name)) << name << " is missing";
  for (const auto& [name, mode] : modes) EXPECT_EQ(mode, 0600u) << name;

  // A database created by someone else with 0644 is set to 0600 at start.
  testing::TempDir dir;
  const fs::path other = dir.File("other.db");
  std::ofstream(other).close();
  fs::permissions(other, fs::perms(0644));
  testing::ReportServiceOptions options;
  options.extra_args = {"--db", other.string()};
  testing::ReportServiceProcess second(options);
  for (const auto& [name, mode] : FileModes(dir.path())) EXPECT_EQ(mode, 0600u) << name;
}

TEST_F(SecretsTest, AttachmentPasswordsCannotBeFoundInTheDatabaseFiles) {
  Enqueue(kSecret);
  // Sealed at rest, in clear in the row set.
  EXPECT_EQ(service().QueryValue("select substr(ATTACHPWD, 1, 16) from Excel_Param_Attach_Buffer"),
            "tarvo-secretbox:");
  EXPECT_EQ(AttachmentRows(), std::string("<rowset><row><MAS_PK_NO>1</MAS_PK_NO><ATTACHUSER>u</"
                                          "ATTACHUSER><ATTACHPWD>") +
                                  kSecret + "</ATTACHPWD></row></rowset>");
  EXPECT_EQ(FilesHolding(folder_, kSecret), "");

  // Mailed: the history keeps the attachment, not its password.
  EXPECT_EQ(Ok(client().Call("Report_Mail_Operation",
                             {{"sType", "3"}, {"sPK_NO", "1"}, {"sMessage", "OK"}})),
            "1");
  EXPECT_EQ(service().QueryValue("select URL || '|' || ATTACHPWD from Excel_Attach_History"),
            "http://h/f.pdf|");
  EXPECT_EQ(FilesHolding(folder_, kSecret), "");
}

TEST_F(SecretsTest, PasswordsInsertedInClearWithSqlAreSealedByTheService) {
  // One transaction, as a program that queues a job with its attachments
  // writes them.
  service().Execute(
      "begin; insert into Excel_Param_Mas_Buffer (PK_NO, MAIL_TO) values (50, 'b@example.com');"
      "insert into Excel_Param_Attach_Buffer (MAS_PK_NO, URL, ATTACHUSER, ATTACHPWD) values "
      "(50, 'http://h/g.pdf', 'v', '" + std::string(kSqlSecret) + "'); commit;");
  // The service notices the new job and seals its attachment password.
  std::string stored;
  for (int i = 0; i < 200; ++i) {
    stored = service().QueryValue("select ATTACHPWD from Excel_Param_Attach_Buffer");
    if (stored != kSqlSecret) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(stored.rfind("tarvo-secretbox:", 0), 0u) << stored;
  EXPECT_EQ(AttachmentRows(), std::string("<rowset><row><MAS_PK_NO>50</MAS_PK_NO><ATTACHUSER>v</"
                                          "ATTACHUSER><ATTACHPWD>") +
                                  kSqlSecret + "</ATTACHPWD></row></rowset>");
  // The clear value this test wrote leaves the files once the service has
  // checkpointed its log.
  std::string holding;
  for (int i = 0; i < 200; ++i) {
    holding = FilesHolding(folder_, kSqlSecret);
    if (holding.empty()) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(holding, "");
}

// On PostgreSQL as on SQLite: a password inserted in clear with SQL is sealed
// when the service starts on the database, and answered in clear.
TEST(SecretsPostgresTest, PasswordsInsertedInClearWithSqlAreSealedAtStart) {
  const std::string uri = testing::SharedPostgresCluster().CreateDatabase();
  testing::ReportServiceOptions options;
  options.extra_args = {"--db", uri};
  auto first = std::make_unique<testing::ReportServiceProcess>(options);
  first->Execute(
      "insert into Excel_Param_Mas_Buffer (PK_NO, MAIL_TO) values (50, 'b@example.com');"
      "insert into Excel_Param_Attach_Buffer (MAS_PK_NO, URL, ATTACHUSER, ATTACHPWD) values "
      "(50, 'http://h/g.pdf', 'v', '" + std::string(kSqlSecret) + "');");
  first->Stop();
  testing::ReportServiceProcess service(options);
  const std::string stored = service.QueryValue("select ATTACHPWD from Excel_Param_Attach_Buffer");
  EXPECT_EQ(stored.rfind("tarvo-secretbox:", 0), 0u) << stored;
}

}  // namespace
}  // namespace tarvo::service_test
