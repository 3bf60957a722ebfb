// The tarvo_report_service program itself: command line, password sources,
// demonstration data, existing databases and stopping on signals.
#include "tests/service/soap_client.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/report_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarvo::service_test {
namespace {

struct ProgramRun {
  // Stays -1 when the program was ended by a signal or ran out of time, so no expected exit status
  // can match it by accident.
  int exit_code = -1;
  std::string out, err;
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Runs the program to its end with stdin_text as standard input and no
// service password in the environment.
ProgramRun RunProgram(const std::vector<std::string>& args, const std::string& stdin_text = "") {
  testing::TempDir dir("tarvo-program");
  const auto in_path = dir.File("in"), out_path = dir.File("out"), err_path = dir.File("err");
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // child opens the file.
  std::ofstream(in_path) << stdin_text;
  std::vector<std::string> full = {testing::ReportServiceProgram().string()};
  full.insert(full.end(), args.begin(), args.end());
  // execv needs a null-terminated array of mutable pointers. They point into the strings of full,
  // which must not change from here until the child has called execv.
  std::vector<char*> argv;
  for (auto& a : full) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Done in the child, so the environment of the test process keeps its value.
    unsetenv("TARVO_SERVICE_PASSWORD");
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit ends the child without running the exit handlers or
    // flushing the stdio buffers it inherited from the test process.
    _exit(127);
  }
  ProgramRun run;
  int status = 0;
  // 3000 polls of 10 ms each. WNOHANG makes waitpid return 0 while the child still runs, so a
  // hanging program cannot block the test.
  for (int i = 0; i < 3000; ++i) {  // up to 30 s
    if (waitpid(pid, &status, WNOHANG) == pid) {
      run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // -1 has two causes. A child ended by a signal was already reaped above, so waitpid fails here
  // and nothing is killed; one that is still running yields 0 and is killed and reaped.
  if (run.exit_code == -1 && waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // Read only after the child has ended, so the files hold everything it wrote.
  run.out = ReadFile(out_path);
  run.err = ReadFile(err_path);
  return run;
}

TEST(ProgramTest, CommandLine) {
  ProgramRun help = RunProgram({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(help.out.rfind("usage: tarvo_report_service --db FILE", 0), 0u) << help.out;

  // Each case must exit with status 2, print its message on standard error and leave standard
  // output empty. The password cases also check that the rejected value is not echoed: for
  // --passwd=secret the message names the option without what follows the equals sign.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } errors[] = {
      {{}, "--db FILE|URI is required"},
      {{"--db", "x.db", "--password", "secret"}, "the password is not taken from the command line"},
      {{"--db", "x.db", "--password=secret"}, "the password is not taken from the command line"},
      {{"--db", "x.db", "--passwd=secret"}, "unknown option '--passwd'"},
      {{"--db", "x.db", "--port", "70000"}, "invalid value '70000' for --port"},
      {{"--db", "x.db", "--port", "12ab"}, "invalid value '12ab' for --port"},
      {{"--db", "x.db", "--threads", "0"}, "invalid value '0' for --threads"},
      {{"--db"}, "option --db needs a value"},
      {{"--db", "x.db", "--verbose"}, "unknown option '--verbose'"},
  };
  for (const auto& c : errors) {
    ProgramRun run = RunProgram(c.args);
    EXPECT_EQ(run.exit_code, 2) << c.error;
    EXPECT_NE(run.err.find("tarvo_report_service: " + c.error), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.find("secret"), std::string::npos) << run.err;
  }
  // The cases name x.db relative to the working directory, so a file there would mean that a
  // rejected command line had still created the database.
  EXPECT_FALSE(std::filesystem::exists("x.db"));
}

TEST(ProgramTest, PasswordFileAndNothingOfThePasswordInTheOutput) {
  testing::TempDir dir;
  const auto password_file = dir.File("password");
  const std::string password = "pw-from-file-7Qz";
  // The calls below use the password without CR LF, so by_file succeeds only if the program strips
  // the line ending.
  std::ofstream(password_file) << password << "\r\n";
  testing::ReportServiceOptions options;
  options.password = "pw-from-environment-3Kx";  // the file wins; the variable is dropped
  options.extra_args = {"--password-file", password_file.string()};
  options.stderr_file = dir.File("stderr");
  {
    testing::ReportServiceProcess service(options);
    SoapClient by_file(service.url(), password);
    SoapClient by_env(service.url(), options.password);
    EXPECT_EQ(by_file.Call("Excel_Setting_Save", {{"sCode", "A"}, {"sValue", "1"}}).return_text,
              "1");
    EXPECT_EQ(by_env.Call("Excel_Setting_Save", {{"sCode", "A"}, {"sValue", "2"}}).fault_string,
              "access denied");
    // The value is still 1, so the denied call was refused before it wrote its 2.
    EXPECT_EQ(service.QueryValue("select SET_VALUE from Excel_Service_Setting"), "1");
    int status = service.Stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::string err = ReadFile(options.stderr_file);
  EXPECT_NE(err.find("stopping on signal"), std::string::npos) << err;
  // Both passwords start with pw-from, so this one search covers the file's and the environment's.
  EXPECT_EQ(err.find("pw-from"), std::string::npos) << err;

  // A file that holds only a line ending counts as empty. This and the missing file end with
  // status 1, unlike the command line errors, which give 2.
  std::ofstream(dir.File("empty")) << "\n";
  ProgramRun run = RunProgram(
      {"--db", dir.File("e.db").string(), "--password-file", dir.File("empty").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("is empty"), std::string::npos) << run.err;
  run = RunProgram(
      {"--db", dir.File("e.db").string(), "--password-file", dir.File("missing").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("cannot read the password file"), std::string::npos) << run.err;
}

TEST(ProgramTest, StopsCleanlyOnSigint) {
  testing::ReportServiceProcess service;
  ASSERT_EQ(kill(service.pid(), SIGINT), 0);
  int status = 0;
  // The test waits for the process itself instead of calling Stop, so the status is the program's
  // answer to SIGINT alone.
  ASSERT_EQ(waitpid(service.pid(), &status, 0), service.pid());
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ProgramTest, StoppingEndsARunningQueryInsteadOfWaitingForIt) {
  testing::ReportServiceProcess service;  // the query time limit stays at 120 s
  SoapClient client(service.url(), service.password());
  SoapAnswer answer;
  std::thread query([&] {
    // An exception leaving the thread function would end the whole test program. Its text goes
    // into body, which the fault_code check prints when it fails.
    try {
      // The recursion has no limit, so the query can end only by being interrupted.
      answer = client.Query(
          "with recursive n(i) as (select 1 union all select i + 1 from n) select count(*) from "
          "n");
    } catch (const std::exception& e) {
      answer.body = e.what();
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let the query start
  // Stop comes before join: the client thread waits for its answer, and it is the stopping that
  // ends the query. answer is read only after join, so the two threads never use it at once.
  const int status = service.Stop();
  query.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(answer.fault_code, "soap:Server") << answer.body;
  EXPECT_EQ(answer.fault_string, "the service is stopping; the query was not finished");
}

TEST(ProgramTest, DemoDataHasWhatTheComponentAndTheModelsUse) {
  testing::ReportServiceOptions options;
  options.demo = true;
  testing::ReportServiceProcess service(options);
  auto value = [&](const std::string& sql) { return service.QueryValue(sql); };
  // The inner select orders the rows before group_concat joins them, so this checks the names and
  // also their order by SORT_NO.
  EXPECT_EQ(
      value(
          "select group_concat(char_set, '|') from (select * from excel_charset order by SORT_NO)"),
      "ENGLISH|SIMPLIFIED CHINESE|TRADITIONAL CHINESE|JAPANESE|KOREAN|AMERICAN|GERMAN|DANISH|"
      "FRENCH|ITALIAN|NORWEGIAN|SWEDISH|THAI");
  // The English texts must match to the letter, including the double space in 259. For French it
  // is enough that a text exists.
  struct Term {
    int number;
    const char* english;
  } terms[] = {{31, "NO Return Value From Webservice!"},
               {32, "load xml error"},
               {261, "Save Socket Server to Server Error!"},
               {262, "Save Socket Port to Server Error!"},
               {259, "Please set  Mail Overtime Days!"}};
  for (const auto& t : terms) {
    EXPECT_EQ(
        value("select TERMS_NAME from excel_terms where CHAR_SET = 'ENGLISH' and TERMS_NO = " +
              std::to_string(t.number)),
        t.english);
    EXPECT_NE(value("select TERMS_NAME from excel_terms where CHAR_SET = 'FRENCH' and TERMS_NO = " +
                    std::to_string(t.number)),
              "")
        << t.number;
  }
  EXPECT_EQ(value("select count(*) from Excel_Param_Mas_Buffer where NAME = ''"), "1");
  EXPECT_NE(value("select count(*) from Excel_Param_Mas_Buffer where REPORT_CODE = ''"), "0");
  EXPECT_NE(value("select count(*) from Excel_Param_Mas_Buffer where REPORT_CODE <> ''"), "0");
  // The queue must hold both kinds of report, at least one with attachment rows and, in the next
  // check, at least one without.
  EXPECT_NE(value("select count(*) from Excel_Param_Mas_Buffer m where exists (select 1 from "
                  "Excel_Param_Attach_Buffer a where a.MAS_PK_NO = m.PK_NO)"),
            "0");
  EXPECT_NE(value("select count(*) from Excel_Param_Mas_Buffer m where not exists (select 1 from "
                  "Excel_Param_Attach_Buffer a where a.MAS_PK_NO = m.PK_NO)"),
            "0");
  // Every queued report has its name in English and French.
  EXPECT_EQ(value("select count(*) from Excel_Param_Mas_Buffer m where REPORT_CODE <> '' and "
                  "(select count(*) from excel_report r where r.report_code = m.REPORT_CODE and "
                  "r.char_set in ('ENGLISH', 'FRENCH')) <> 2"),
            "0");
  // These tables only need to have rows; their contents are not checked.
  EXPECT_NE(value("select count(*) from QX_SYS_SETTING"), "0");
  EXPECT_NE(value("select count(*) from demo_sales"), "0");
  EXPECT_NE(value("select count(*) from demo_stock"), "0");
}

TEST(ProgramTest, ExistingDatabaseIsKeptAndDemoDataIsNotAddedTwice) {
  testing::TempDir dir;
  const std::string db = dir.File("kept.db").string();
  testing::ReportServiceOptions options;
  options.demo = true;
  // Both services get the same database file, so the second starts on what the first left behind.
  options.extra_args = {"--db", db};
  options.stderr_file = dir.File("err1");
  {
    testing::ReportServiceProcess first(options);
    SoapClient c(first.url(), first.password());
    // Reporting OK for job 101 takes it out of the queue and into the history. The checks at the
    // end rely on this change to tell a kept database from a fresh one.
    EXPECT_EQ(
        c.Call("Report_Mail_Operation", {{"sType", "3"}, {"sPK_NO", "101"}, {"sMessage", "OK"}})
            .return_text,
        "1");
  }
  // A file of its own, so the message found below can only come from the second start.
  options.stderr_file = dir.File("err2");
  testing::ReportServiceProcess second(options);
  EXPECT_NE(
      ReadFile(options.stderr_file).find("the database is not empty; no demonstration data loaded"),
      std::string::npos);
  testing::ReportServiceProcess& s = second;
  // The queue holds the demo jobs less the mailed one, and the history remains.
  auto rows = [&](const std::string& sql) {
    std::string out;
    for (const auto& r : s.Query(sql)) out += r[0] + ",";
    return out;
  };
  // Loading the demonstration data again would show here as job 101 back in the queue or as
  // repeated numbers.
  EXPECT_EQ(rows("select PK_NO from Excel_Param_Mas_Buffer order by PK_NO"), "102,103,104,");
  EXPECT_EQ(rows("select PK_NO from Excel_Mail_History"), "101,");
}

TEST(ProgramTest, AddUserStoresAHashThatUserCheckAccepts) {
  testing::TempDir dir;
  const std::string db = dir.File("users.db").string();
  // The line ending is not part of the password: User_Check below accepts the text without it. The
  // apostrophe also checks that quotes survive the way into the database and back.
  ProgramRun run = RunProgram({"--db", db, "--add-user", "ann"}, "ann's pw\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err.find("ann's pw"), std::string::npos);
  // With nothing on standard input the program must fail with status 2. The last check of this
  // test shows that bob cannot log in with an empty password either.
  ProgramRun none = RunProgram({"--db", db, "--add-user", "bob"}, "");
  EXPECT_EQ(none.exit_code, 2);
  EXPECT_NE(none.err.find("no password on standard input"), std::string::npos);

  testing::ReportServiceOptions options;
  options.extra_args = {"--db", db};
  testing::ReportServiceProcess service(options);
  // SQL yields 1 for a match, so this shows that the column holds an Argon2id hash string and not
  // the password itself.
  EXPECT_EQ(service.QueryValue(
                "select PASSWORD_HASH like '$argon2id$%' from Excel_User where USER_NAME = 'ann'"),
            "1");
  SoapClient c(service.url(), service.password());
  EXPECT_EQ(
      c.Call("User_Check", {{"p_UserName", "ann"}, {"p_PassWord", "ann's pw"}}, "").return_text,
      "1");
  EXPECT_EQ(c.Call("User_Check", {{"p_UserName", "ann"}, {"p_PassWord", "ann"}}, "").return_text,
            "0");
  EXPECT_EQ(c.Call("User_Check", {{"p_UserName", "bob"}, {"p_PassWord", ""}}, "").return_text, "0");
}

}  // namespace
}  // namespace tarvo::service_test

namespace tarvo::service_test {
namespace {

// PostgreSQL at start: one that cannot be reached, and a role that could read
// server files, end the program with status 1 and a message that names the
// database without its password.
TEST(ProgramTest, PostgresThatCannotBeUsedAtStartEndsWithStatusOne) {
  testing::PostgresCluster& pg = testing::SharedPostgresCluster();
  // A host that starts with a slash is a Unix socket directory to libpq. This one lies below the
  // cluster's real directory and does not exist, so connecting fails at once without any network.
  const std::string nowhere =
      "postgresql://tarvo:s3cret-pw@/nodb?host=" + pg.socket_dir().string() + "/absent&port=5432";
  ProgramRun run = RunProgram({"--db", nowhere});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  // The expected text has the user directly before the @, where the given URI had a colon and the
  // password.
  EXPECT_NE(run.err.find("tarvo_report_service: cannot connect to postgresql://tarvo@/nodb?host="),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("connection to server on socket"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("s3cret-pw"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");

  const std::string db = pg.CreateDatabase();
  const std::string as_superuser =
      pg.SuperuserUri(db.substr(db.find("@/") + 2, db.find('?') - db.find("@/") - 2)) +
      "&password=other-secret";
  run = RunProgram({"--db", as_superuser});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  EXPECT_NE(run.err.find("the PostgreSQL role 'postgres'"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("other-secret"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace tarvo::service_test
