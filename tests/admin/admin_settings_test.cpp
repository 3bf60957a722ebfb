// tarvo_admin init, settings, get and set: the real program on an instance
// folder, run as root for an unprivileged user that the test makes.
#include "admin_fixture.h"

#include <gmock/gmock.h>

namespace tarvo::admin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Stored secrets begin with this text, which lets a test tell a protected value from a plain one
// in the raw database.
constexpr char kProtectedMarker[] = "{tarvo-sb1}";

// This reads the database directly, because the get command masks secrets and would hide what was
// really stored. The code is pasted into the SQL as it is, so it must not contain a quote.
std::optional<std::string> Stored(const fs::path& dir, const std::string& code) {
  return QueryValue(dir / "tarvo_Excel_Report.mdb",
                    "select Setting_Value from Excel_Settings where Setting_Code = '" + code + "'");
}

TEST_F(AdminTest, InitMakesAFolderOfTheUserWithLinksLogAndWorkingDatabase) {
  const TestUser* user = User();
  if (user == nullptr) GTEST_SKIP() << "not root: no unprivileged user can be made for init --user";
  const fs::path dir = Init();
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user->uid());
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const char* name : {"libtarvo_excel_report.so", "Model_Report_Mail.xla",
                           "tarvo_Excel_Report_Model.mdb", "Icon", "models", "bin"}) {
    EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
    // read_symlink returns the link's own text without following it, so the link must name the
    // install prefix itself and not another path to the same file.
    EXPECT_EQ(fs::read_symlink(dir / name), prefix_ / name) << name;
  }
  // Every real file and folder belongs to the user, folders 0700, files 0600.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // lstat looks at a link itself, where stat would report the installed file behind it. A link
    // therefore matches neither branch below, and only its owner is checked. The iterator does not
    // enter linked folders by default, so the contents of the prefix are not visited.
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user->uid()) << entry.path();
    if (S_ISDIR(st.st_mode)) {
      EXPECT_EQ(st.st_mode & 07777, 0700u) << entry.path();
    } else if (S_ISREG(st.st_mode)) {
      EXPECT_EQ(st.st_mode & 07777, 0600u) << entry.path();
    }
  }
  EXPECT_TRUE(fs::is_directory(dir / "log"));
  // The slash at the end is part of the expected value: the setting is stored as a folder path
  // that a file name can follow directly.
  EXPECT_EQ(Stored(dir, "MODEL_PATH"), (dir / "models/").string());
  EXPECT_EQ(Stored(dir, "MAIL_FILE_PATH"), (dir / "reports/").string());
  // The classes are registered for the user, in the user's own registry.
  const std::string registry = ReadFile(user->home() / ".config/tarvo/classes");
  EXPECT_THAT(registry, HasSubstr("tarvo_Excel_Report.Czu_Excel_Report\t"));
  // The path is made canonical before comparing, so the registry must hold the real location of
  // the library, free of links.
  EXPECT_THAT(registry, HasSubstr(fs::canonical(TARVO_LIBRARY).string()));
}

TEST_F(AdminTest, InitAgainKeepsTheWorkingDatabaseAndTheLog) {
  const fs::path dir = Init();
  ASSERT_EQ(Admin({"set", dir.string(), "MAIL_FROM", "ops@example.com"}).status, 0);
  const fs::path log = dir / "log/2026-01-01.log";
  {
    // The stream is a temporary, so the line is written and the file closed at the end of this
    // statement, before init runs again.
    std::ofstream(log) << "an old line\n";
  }
  // A file made by root would not belong to the installation's user, so it is handed over to look
  // like a log of the component. When not root there is no such user, and the file has the right
  // owner already.
  if (const TestUser* u = User()) {
    ASSERT_EQ(::chown(log.c_str(), u->uid(), u->gid()), 0);
  }
  // The second run is given no --user. The setting stored before it and the log line must both
  // survive.
  const RunResult again = Admin({"init", dir.string(), "--prefix", prefix_.string()});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_THAT(again.out, HasSubstr("kept  " + (dir / "tarvo_Excel_Report.mdb").string()));
  EXPECT_EQ(Stored(dir, "MAIL_FROM"), "ops@example.com");
  EXPECT_EQ(ReadFile(log), "an old line\n");
}

TEST_F(AdminTest, InitRefusesAFolderOfAnotherUserThatIsNotEmpty) {
  const TestUser* user = User();
  if (user == nullptr) GTEST_SKIP() << "not root: no unprivileged user can be made";
  const fs::path dir = root_->path() / "roots-folder";
  // The test process is root here, so the folder belongs to root and not to the user named in the
  // command. The file inside makes it count as not empty.
  fs::create_directories(dir);
  std::ofstream(dir / "something") << "x";
  const RunResult r = Admin({"init", dir.string(), "--user", user->name(), "--prefix",
                             prefix_.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("is not empty; it is left as it is"));
  // A refusal has to come before anything is written, so no working database may appear in the
  // folder.
  EXPECT_FALSE(fs::exists(dir / "tarvo_Excel_Report.mdb"));
}

TEST_F(AdminTest, InitRefusesAPrefixThatIsNotAnInstallation) {
  // The scratch folder stands in for a prefix that lacks the component's library.
  const RunResult r =
      Admin({"init", (root_->path() / "x").string(), "--prefix", scratch_.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("is not an install prefix of the component: "
                               "libtarvo_excel_report.so is missing"));
  // The target folder did not exist before, and a refused prefix must not leave it behind.
  EXPECT_FALSE(fs::exists(root_->path() / "x"));
}

// Values given as an argument and on standard input, plain and protected.
TEST_F(AdminTest, SetStoresValuesThatGetAndTheComponentReadBack) {
  const fs::path dir = Init();
  // The flags say how the value is given and whether it must be protected, and the cases cover
  // secrets given both ways. The values with quotes check that such characters reach the database
  // unharmed.
  struct Case {
    const char* code;
    const char* value;
    bool from_stdin;
    bool secret;
  } cases[] = {
      {"MAIL_FROM", "reports@example.com", false, false},
      {"mail_smtp_server", "smtp.example.com", false, false},  // any case names the code
      {"MAIL_USER", "it's me", true, false},
      {"MAIL_PASSWORD", "p@ss w0rd 'quoted'", true, true},
      {"SERVICE_PASSWORD", "service-secret", false, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"set", dir.string(), c.code};
    RunOptions options;
    if (c.from_stdin) {
      // The line break is added as a shell's echo would add it. The later comparisons expect the
      // value without it, so set must drop it.
      options.input = std::string(c.value) + "\n";
    } else {
      args.push_back(c.value);
    }
    const RunResult set = Admin(args, options);
    ASSERT_EQ(set.status, 0) << c.code << ": " << set.err;
    std::string upper = c.code;
    // The lookup uses the upper-case code, so "mail_smtp_server" must be found as
    // MAIL_SMTP_SERVER. The cast matters because toupper is undefined for negative char values.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const auto stored = Stored(dir, upper);
    ASSERT_TRUE(stored.has_value()) << c.code;
    const RunResult get = Admin({"get", dir.string(), c.code});
    ASSERT_EQ(get.status, 0) << c.code << ": " << get.err;
    if (c.secret) {
      EXPECT_THAT(*stored, StartsWith(kProtectedMarker)) << c.code;
      EXPECT_THAT(*stored, ::testing::Not(HasSubstr(c.value))) << c.code;
      // The mask is eight asterisks for both secrets, though they differ in length, so it does not
      // tell how long a value is.
      EXPECT_EQ(get.out, "********\n") << c.code;
    } else {
      EXPECT_EQ(*stored, c.value) << c.code;
      EXPECT_EQ(get.out, std::string(c.value) + "\n") << c.code;
    }
  }
  const RunResult list = Admin({"settings", dir.string()});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_THAT(list.out, ::testing::ContainsRegex("\nMAIL_PASSWORD +\\*\\*\\*\\*\\*\\*\\*\\*\n"));
  EXPECT_THAT(list.out, ::testing::ContainsRegex("\nMAIL_FROM +reports@example.com\n"));
  // A setting without a value is still listed, with nothing after its name.
  EXPECT_THAT(list.out, ::testing::ContainsRegex("\nMAIL_LOG_KEEP_DAYS *\n"));
  EXPECT_THAT(list.out, ::testing::Not(HasSubstr("p@ss")));

  // The component, run as the installation's user, opens the protected value.
  const std::string script = "new r tarvo_Excel_Report.Czu_Excel_Report\ncall r fInit \"" +
                             dir.string() + "\"\ncall r fGet_Setting\nget r m_Mail_Password\n";
  // The key that opens protected values lies in the owner's configuration folder, so the component
  // has to run as that user to read the password back.
  RunOptions as_owner;
  as_owner.as = User();
  as_owner.input = script;
  // Without a separate user the test account's own configuration would be used, so the variable
  // points to a folder under the test's root.
  if (as_owner.as == nullptr) as_owner.env["XDG_CONFIG_HOME"] = (root_->path() / "config").string();
  const RunResult component = RunProgram(scratch_, {TARVO_SCRIPT}, as_owner);
  ASSERT_EQ(component.status, 0) << component.err;
  EXPECT_THAT(component.out, HasSubstr("= \"p@ss w0rd 'quoted'\""));
}

// Root runs the command with a configuration folder of its own, which makes the two possible
// places for the key distinct. It must be missing there and present in the user's home, or the
// user could not open the password.
TEST_F(AdminTest, AsRootTheKeyIsTheOwnersAndNotRoots) {
  const TestUser* user = User();
  if (user == nullptr) GTEST_SKIP() << "not root: there is no other user to act as";
  const fs::path dir = Init();
  const fs::path root_config = root_->path() / "root-config";
  RunOptions options;
  options.env["XDG_CONFIG_HOME"] = root_config.string();
  ASSERT_EQ(Admin({"set", dir.string(), "MAIL_PASSWORD", "x"}, options).status, 0);
  EXPECT_FALSE(fs::exists(root_config / "tarvo/secret.key"));
  struct stat st {};
  ASSERT_EQ(::stat((user->home() / ".config/tarvo/secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, user->uid());
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(AdminTest, AnUnknownCodeIsStoredOnlyWithForce) {
  const fs::path dir = Init();
  // The misspelled code is deliberate: it stands for a typing error that would otherwise be stored
  // and have no effect.
  const RunResult refused = Admin({"set", dir.string(), "MAIL_SMTP_SEVRER", "x"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("MAIL_SMTP_SEVRER is not a known settings code; nothing is "
                                     "stored"));
  // The count is 0 only if no row exists, so even a row with an empty value would be noticed.
  EXPECT_EQ(QueryValue(dir / "tarvo_Excel_Report.mdb",
                       "select count(*) from Excel_Settings where Setting_Code = "
                       "'MAIL_SMTP_SEVRER'"),
            "0");
  const RunResult forced = Admin({"set", dir.string(), "MAIL_SMTP_SEVRER", "x", "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  // With --force the value is stored, but the warning remains, so a slip of the keyboard can still
  // be seen.
  EXPECT_THAT(forced.err, HasSubstr("warning: MAIL_SMTP_SEVRER is not a known settings code"));
  EXPECT_EQ(Stored(dir, "MAIL_SMTP_SEVRER"), "x");
}

TEST_F(AdminTest, EveryCommandRefusesAFolderThatIsNotAnInstallation) {
  const fs::path empty = root_->path() / "empty";
  fs::create_directories(empty);
  std::ofstream(root_->path() / "file") << "x";
  const std::string missing = (root_->path() / "missing").string();
  const std::string file = (root_->path() / "file").string();
  // These are the three ways a path can fail to be an installation: a folder with nothing in it, a
  // path that does not exist, and an ordinary file.
  const std::vector<std::string> commands[] = {
      {"settings", empty.string()},
      {"get", empty.string(), "MAIL_FROM"},
      {"set", empty.string(), "MAIL_FROM", "x"},
      {"settings", missing},
      {"settings", file},
  };
  for (const auto& args : commands) {
    const RunResult r = Admin(args);
    EXPECT_EQ(r.status, 1) << args[0] << " " << args[1];
    EXPECT_THAT(r.err, HasSubstr(args[1] + " is not an installation")) << args[0];
  }
  // This comes after all the commands, since set in particular must not create a database in a
  // folder it refuses.
  EXPECT_TRUE(fs::is_empty(empty));
}

TEST_F(AdminTest, BadCommandLinesExitWithTwo) {
  // The paths "only-dir" and "a" are not installations either, yet the status is 2 and not 1: a
  // bad command line is reported ahead of a bad folder.
  const std::vector<std::string> commands[] = {
      {}, {"frobnicate"}, {"get", "only-dir"}, {"set"}, {"init"}, {"init", "a", "--user"},
      {"settings", "a", "--bogus"},
  };
  for (const auto& args : commands) {
    const RunResult r = Admin(args);
    // The first command has no arguments, so args[0] may be read only after the test for empty.
    EXPECT_EQ(r.status, 2) << (args.empty() ? "(none)" : args[0]) << ": " << r.err;
  }
}

}  // namespace
}  // namespace tarvo::admin::test
