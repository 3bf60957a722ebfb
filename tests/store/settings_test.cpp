// The settings store: quoting, insert-or-update, nulls, the statement runners
// and the protection of secret settings at rest.
#include "store/settings.h"

#include "base/environment.h"
#include "base/event_pump.h"
#include "store/database.h"
#include "store/secret_box.h"
#include "store_fixture.h"

#include <fstream>
#include <optional>
#include <sys/stat.h>

namespace tarvo::store {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::StoreTest;

class SettingsTest : public StoreTest {
 protected:
  // The base SetUp goes first because fOpen_DB depends on the install folder, the model copy and
  // TMPDIR it prepares. The connection stays open for the test, and TearDown closes it.
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(fOpen_DB());
    // The model lists the known codes as rows without values; these tests
    // start from a table without rows.
    RawExec("delete from Excel_Settings");
  }

  // The value as it sits in the table, bypassing the store.
  std::string StoredValue(const std::string& code) {
    // The code goes into the SQL text unescaped, so callers must pass one without a single quote.
    auto rows =
        RawQuery("select Setting_Value from Excel_Settings where Setting_Code = '" + code + "'");
    // The marker text keeps a missing row apart from an empty value and from a null, which
    // RawQuery returns as "<null>".
    return rows.empty() ? "<no row>" : rows[0][0];
  }

  std::string SettingsRowCount() { return RawQuery("select count(*) from Excel_Settings")[0][0]; }
};

TEST_F(SettingsTest, CodesAndValuesWithQuotesRoundTrip) {
  // Quotes appear in values and in a code, one value would end the statement and drop the table if
  // pasted in unescaped, and the last is empty.
  const struct {
    const char* code;
    const char* value;
  } cases[] = {
      {"MAIL_FROM", "O'Brien <ob@example.org>"},
      {"MAIL_URL_PATH", "''"},
      {"MAIL_USER", "'"},
      {"IT'S_A_CODE", "value'); drop table Excel_Settings; --"},
      {"MODEL_PATH", "/srv/models/Müller"},
      {"MAIL_ENCODING", ""},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(fSave_Setting(c.code, c.value)) << c.code;
  }
  // Reading starts after all saves are done, so a save that damaged an earlier row or the table is
  // noticed.
  for (const auto& c : cases) {
    EXPECT_EQ(fRead_Setting(c.code), c.value) << c.code;
  }
  // SetUp emptied the table, so six saved codes must give exactly six rows; an empty value still
  // gets its row.
  EXPECT_EQ(SettingsRowCount(), std::to_string(std::size(cases)));
}

TEST_F(SettingsTest, SavingAnExistingCodeUpdatesValueAndTimeInPlace) {
  ASSERT_TRUE(fSave_Setting("MAIL_INTERVAL", "30"));
  // The environment holds a pointer to this clock, so the change from the fixture's 2026-03-09
  // 14:05:00 takes effect with the next save.
  clock_.now = {2026, 4, 1, 8, 30, 15};

  ASSERT_TRUE(fSave_Setting("MAIL_INTERVAL", "60"));

  auto rows = RawQuery(
      "select Setting_Value, Modify_Time from Excel_Settings where Setting_Code = 'MAIL_INTERVAL'");
  // Reading through the store could not reveal a duplicate, so the rows are counted with a raw
  // query.
  ASSERT_EQ(rows.size(), 1u) << "no second row";
  EXPECT_EQ(rows[0][0], "60");
  EXPECT_EQ(rows[0][1], "2026-04-01 08:30:15");
  EXPECT_EQ(fRead_Setting("MAIL_INTERVAL"), "60");
}

TEST_F(SettingsTest, MissingCodesAndNullValuesReadAsEmpty) {
  RawExec("insert into Excel_Settings (Setting_Code, Setting_Value) values ('MAIL_TIME', null)");

  EXPECT_EQ(fRead_Setting("MAIL_TIME"), "");
  // SetUp deleted the model's rows, so this code has no row at all, unlike MAIL_TIME above, which
  // has one holding null.
  EXPECT_EQ(fRead_Setting("MAIL_AUTO_START_OS"), "");
}

TEST_F(SettingsTest, ANewRowTakesTheModelsModifyTimeDefault) {
  ASSERT_TRUE(fSave_Setting("CHAR_SET", "ENGLISH"));

  auto rows = RawQuery("select Modify_Time from Excel_Settings where Setting_Code = 'CHAR_SET'");
  ASSERT_EQ(rows.size(), 1u);
  // The length alone is checked: 10 characters of date, a space and 8 of time make 19.
  EXPECT_EQ(rows[0][0].size(), 19u) << rows[0][0];  // YYYY-MM-DD HH:MM:SS
}

TEST_F(SettingsTest, InsertOrUpdateRunsTheUpdateOnlyWhenTheInsertIsRejected) {
  // This row makes insert_dup fail, because a setting code may occur just once in the table.
  RawExec("insert into Excel_Settings (Setting_Code, Setting_Value) values ('WSDL', 'old')");
  const std::string insert_new =
      "insert into Excel_Settings (Setting_Code, Setting_Value) values ('MAIL_FROM', 'ins')";
  const std::string insert_dup =
      "insert into Excel_Settings (Setting_Code, Setting_Value) values ('WSDL', 'ins')";
  const std::string update_ok =
      "update Excel_Settings set Setting_Value = 'upd' where Setting_Code = 'WSDL'";
  // The table does not exist, so SQLite rejects the statement before it changes anything.
  const std::string rejected = "update No_Such_Table set x = 1";
  const struct {
    const char* name;
    std::string insert, update;
    bool result;
    const char* wsdl;       // WSDL value afterwards
    const char* mail_from;  // MAIL_FROM value afterwards
  } cases[] = {
      {"valid insert: only the insert runs", insert_new, update_ok, true, "old", "ins"},
      {"rejected insert, valid update", insert_dup, update_ok, true, "upd", "<no row>"},
      {"both rejected", insert_dup, rejected, false, "old", "<no row>"},
  };
  // Both rows are put back before each case, so no case sees the effect of the one before. In the
  // first case WSDL staying "old" proves that the valid update was not run.
  for (const auto& c : cases) {
    RawExec(
        "update Excel_Settings set Setting_Value = 'old' where Setting_Code = 'WSDL';"
        "delete from Excel_Settings where Setting_Code = 'MAIL_FROM'");
    EXPECT_EQ(fExec_Insert_Update(c.insert, c.update), c.result) << c.name;
    EXPECT_EQ(StoredValue("WSDL"), c.wsdl) << c.name;
    EXPECT_EQ(StoredValue("MAIL_FROM"), c.mail_from) << c.name;
  }
}

// Counts the calls instead of handling events, so the test can tell how often the statement runner
// gives the event loop a turn.
class CountingPump final : public base::EventPump {
 public:
  int calls = 0;
  void ProcessPendingEvents() override { ++calls; }
};

TEST_F(SettingsTest, ExecuteRunsOneStatementAndPumpsEventsAfterEachCall) {
  CountingPump pump;
  std::optional<base::ScopedEnvironment> environment(std::in_place,
                                                     base::Environment{.event_pump = &pump});
  const bool ran =
      fExecute_SQL("insert into Excel_WSDL (PK_NO, WSDL, CHAR_SET) values (1, 'u', 'ENGLISH')");
  const bool rejected = fExecute_SQL("insert into No_Such_Table values (1)");
  // Both statements are valid alone, so the rejection can come only from there being two. The
  // delete would also empty the settings table if it ran.
  const bool two_statements = fExecute_SQL(
      "insert into Excel_WSDL (PK_NO, WSDL, CHAR_SET) values (2, 'v', 'ENGLISH'); "
      "delete from Excel_Settings");
  // A semicolon followed by blanks and a comment is still one statement, so the check for a second
  // one must look past them.
  const bool trailing_semicolon =
      fExecute_SQL("update Excel_WSDL set CHAR_SET = 'FRENCH';  -- language of the endpoint");
  CloseDB();
  const bool without_connection = fExecute_SQL("select 1");
  environment.reset();

  EXPECT_TRUE(ran);
  EXPECT_FALSE(rejected);
  EXPECT_FALSE(two_statements) << "a text with a second statement is rejected";
  EXPECT_TRUE(trailing_semicolon);
  EXPECT_FALSE(without_connection);
  // The five calls are one accepted, one with an unknown table, one with two statements, one with
  // a trailing comment and one without a connection.
  EXPECT_EQ(pump.calls, 5) << "once after every call, also a rejected one";
  // RawQuery has its own connection, so it works after CloseDB. Had the first half of the rejected
  // text run, a second row "v/FRENCH" would appear.
  EXPECT_EQ(RawQuery("select WSDL || '/' || CHAR_SET from Excel_WSDL"),
            (std::vector<std::vector<std::string>>{{"u/FRENCH"}}))
      << "nothing of the rejected two-statement text ran";
}

TEST_F(SettingsTest, QueryRowsReturnsTextAndNullsInOrder) {
  // The rows go in with key 2 before key 1, so the expected order comes from the query's "order
  // by" and not from the order of insertion.
  RawExec(
      "insert into Excel_WSDL values (2, 'b', null); insert into Excel_WSDL values (1, 'a', "
      "'FRENCH')");

  auto rows = QueryRows("select PK_NO, WSDL, CHAR_SET from Excel_WSDL order by PK_NO");

  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->rows.size(), 2u);
  EXPECT_EQ(rows->Value(0, "pk_no"), "1") << "column names match without regard to case";
  EXPECT_EQ(rows->Value(0, "CHAR_SET"), "FRENCH");
  EXPECT_EQ(rows->Value(1, "CHAR_SET"), std::nullopt);
  // An unknown column gives the same empty result as a null, so a caller cannot tell a misspelt
  // name from a missing value.
  EXPECT_EQ(rows->Value(1, "NO_SUCH_COLUMN"), std::nullopt);
  const auto rejected = QueryRows("select * from No_Such_Table");
  ASSERT_FALSE(rejected.ok());
  EXPECT_NE(rejected.status().message().find("no such table"), std::string::npos)
      << rejected.status().message();
}

// Secret settings: protected at rest, clear text to the reader.
class SecretSettingsTest : public SettingsTest,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(SecretSettingsTest, AreStoredProtectedAndReadBackClear) {
  const std::string code = GetParam();
  // The quote inside the secret checks that sealing and SQL quoting work together.
  const std::string secret = "s3cr'et pass";

  ASSERT_TRUE(fSave_Setting(code, secret));
  const std::string first = StoredValue(code);
  ASSERT_TRUE(fSave_Setting(code, secret));
  const std::string second = StoredValue(code);

  EXPECT_EQ(fRead_Setting(code), secret);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(first.rfind(kProtectedMarker, 0), 0u) << first;
  // The fragment stops before the quote, so it would be found even if the quote had been doubled
  // or escaped.
  EXPECT_EQ(first.find("s3cr"), std::string::npos);
  EXPECT_NE(first, second) << "every save seals with a fresh nonce";
  EXPECT_EQ(ReadFileBytes(working()).find("s3cr"), std::string::npos)
      << "the clear text is nowhere in the database file";
}

TEST_P(SecretSettingsTest, LegacyClearValuesReadUnchangedAndAreProtectedAtTheNextSave) {
  const std::string code = GetParam();
  // Written past the store and without the marker, which is how a value saved before protection
  // looks in the table.
  RawExec("insert into Excel_Settings (Setting_Code, Setting_Value) values ('" + code +
          "', 'legacy-clear')");

  EXPECT_EQ(fRead_Setting(code), "legacy-clear");
  // Saving what was just read is enough to move an old value to the protected form.
  ASSERT_TRUE(fSave_Setting(code, fRead_Setting(code)));

  EXPECT_EQ(StoredValue(code).rfind(kProtectedMarker, 0), 0u);
  EXPECT_EQ(fRead_Setting(code), "legacy-clear");
}

// Each test runs once per code in a fresh installation, so neither a key nor a row carries over.
// The mixed-case spelling shows that a secret is recognised without regard to case.
INSTANTIATE_TEST_SUITE_P(Codes, SecretSettingsTest,
                         ::testing::Values("MAIL_PASSWORD", "SERVICE_PASSWORD",
                                           // the same row as MAIL_PASSWORD
                                           "Mail_Password"));

TEST_F(SettingsTest, KeyFileIsCreatedOnFirstNeedForThisUserOnly) {
  // The fixture sets XDG_CONFIG_HOME to config_ but does not create that folder, so saving a
  // secret has to make both levels of the path.
  const fs::path key = config_ / "tarvo" / "secret.key";
  EXPECT_EQ(SecretKeyPath(), key.string());
  ASSERT_TRUE(fSave_Setting("MAIL_USER", "someone"));
  EXPECT_FALSE(fs::exists(key)) << "a clear setting needs no key";

  ASSERT_TRUE(fSave_Setting("MAIL_PASSWORD", "pw"));

  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(key.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (const auto& e : fs::recursive_directory_iterator(install_)) {
    EXPECT_NE(e.path().filename(), "secret.key") << "never in the install folder";
  }
  const std::string key_bytes = ReadFileBytes(key);
  // Searches for the raw key bytes, as a key stored next to the values it protects would defeat
  // the protection.
  EXPECT_EQ(ReadFileBytes(working()).find(key_bytes), std::string::npos);
  ASSERT_TRUE(fSave_Setting("SERVICE_PASSWORD", "pw2"));
  // The second secret must reuse the key: a replacement would make the password saved before it
  // unreadable.
  EXPECT_EQ(ReadFileBytes(key), key_bytes) << "the key is made once";
}

// A key folder and key file put in place by hand (moving an installation)
// are used, and closed to other users.
TEST_F(SettingsTest, AnExistingKeyFolderAndKeyFileAreClosedToOtherUsers) {
  const fs::path folder = config_ / "tarvo";
  fs::create_directories(folder);
  // The mode is set explicitly because the umask decides what create_directories leaves. 0755 and
  // 0644 are both open to other users, so tightening is visible afterwards.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  // The length matches the 32 bytes of a generated key file.
  const std::string copied_key(32, '\x11');
  std::ofstream(folder / "secret.key", std::ios::binary) << copied_key;
  ASSERT_EQ(::chmod((folder / "secret.key").c_str(), 0644), 0);

  ASSERT_TRUE(fSave_Setting("MAIL_PASSWORD", "pw"));
  EXPECT_EQ(fRead_Setting("MAIL_PASSWORD"), "pw");
  EXPECT_EQ(ReadFileBytes(folder / "secret.key"), copied_key) << "the key in place is used";

  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / "secret.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsTest, KeyFileDefaultsToTheHomeConfigFolder) {
  // This object restores HOME at the end of the test. XDG_CONFIG_HOME is unset without a guard of
  // its own and is put back by the fixture's TearDown.
  testing::ScopedEnv home("HOME", (root_ / "home").string());
  ::unsetenv("XDG_CONFIG_HOME");

  EXPECT_EQ(SecretKeyPath(), (root_ / "home" / ".config" / "tarvo" / "secret.key").string());
  ASSERT_TRUE(fSave_Setting("MAIL_PASSWORD", "pw"));
  // The home folder did not exist either, so the whole chain of folders was made for the key.
  EXPECT_TRUE(fs::exists(root_ / "home" / ".config" / "tarvo" / "secret.key"));
  EXPECT_EQ(fRead_Setting("MAIL_PASSWORD"), "pw");
}

TEST_F(SettingsTest, UnreadableProtectedValuesReadEmptyAndLogOneLineWithoutTheValue) {
  ASSERT_TRUE(fSave_Setting("MAIL_PASSWORD", "topsecret"));
  const std::string sealed = StoredValue("MAIL_PASSWORD");
  const fs::path key = config_ / "tarvo" / "secret.key";
  // Kept because the first two cases overwrite and then delete the key file.
  const std::string own_key = ReadFileBytes(key);

  // The order matters, since each case starts from what the previous one left. The damaged value
  // case restores the right key, so that the value itself is the cause of the failure, and the
  // last case relies on that key.
  const struct {
    const char* name;
    std::function<void()> arrange;
  } cases[] = {
      {"another user's key",
       [&] { std::ofstream(key, std::ios::binary) << std::string(32, '\x5a'); }},
      {"no key file", [&] { fs::remove(key); }},
      {"damaged value",
       [&] {
         std::ofstream(key, std::ios::binary) << own_key;
         std::string damaged = sealed;
         // A character inside the sealed bytes, away from the padding.
         char& c = damaged[kProtectedMarker.size() + 20];
         // Guarantees a different character that is still valid Base64, so the text decodes and
         // the damage has to be noticed when the seal is opened.
         c = c == 'A' ? 'B' : 'A';
         RawExec("update Excel_Settings set Setting_Value = '" + damaged +
                 "' where Setting_Code = 'MAIL_PASSWORD'");
       }},
      {"not Base64 after the marker",
       [&] {
         // The marker stays in front; without it the text would be read as an old clear value and
         // returned unchanged.
         RawExec("update Excel_Settings set Setting_Value = '" + std::string(kProtectedMarker) +
                 "@@@' where Setting_Code = 'MAIL_PASSWORD'");
       }},
  };
  for (const auto& c : cases) {
    c.arrange();
    // The log grows over the cases, so its earlier length serves as the offset at which this
    // read's own lines begin.
    const std::string log_before = LogText();

    EXPECT_EQ(fRead_Setting("MAIL_PASSWORD"), "") << c.name;

    const std::string added = LogText().substr(log_before.size());
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1) << c.name << ": " << added;
    EXPECT_NE(added.find("fRead_Setting: the protected value of MAIL_PASSWORD cannot be read"),
              std::string::npos)
        << c.name << ": " << added;
    EXPECT_EQ(added.find("topsecret"), std::string::npos) << c.name;
    // The damaged character sits at offset 20 after the marker, so these first 12 characters also
    // match the damaged value.
    EXPECT_EQ(added.find(sealed.substr(kProtectedMarker.size(), 12)), std::string::npos) << c.name;
  }
}

TEST_F(SettingsTest, ASecretIsNotSavedWhenNoKeyCanBeMade) {
  // A file where the key folder should be: the folder cannot be made.
  std::ofstream(config_) << "in the way";

  // Creating a folder below a regular file fails, so no key can be stored and the save has to
  // report failure.
  EXPECT_FALSE(fSave_Setting("MAIL_PASSWORD", "pw"));

  EXPECT_EQ(StoredValue("MAIL_PASSWORD"), "<no row>") << "never stored in clear instead";
  EXPECT_NE(LogText().find("fSave_Setting: MAIL_PASSWORD is not saved"), std::string::npos);
}

}  // namespace
}  // namespace tarvo::store
