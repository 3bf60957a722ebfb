// The working database: first copy from the model, compaction at open and its
// guarantees under another process's lock and under a kill at every step.
#include "store/database.h"

#include "base/environment.h"
#include "store/compaction.h"
#include "store/files.h"
#include "store/settings.h"
#include "store_fixture.h"

#include <cerrno>
#include <cstring>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvo::store {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::StoreTest;

// Each test starts in StoreTest's new install folder, where the model is present and the working
// file is not. The helpers check results through RawQuery and RawExec, which open their own SQLite
// connection, so a fault in the store cannot hide itself.
class DatabaseTest : public StoreTest {
 protected:
  // A working file with one setting and free pages, no connection open.
  void PrepareWorkingFile() {
    // The open has to come first: it makes the working file from the model, and RawExec opens
    // without the create flag, so it would fail on a missing file.
    ASSERT_TRUE(fOpen_DB());
    ASSERT_TRUE(fSave_Setting("MAIL_FROM", "report@example.org"));
    // The store's connection must be gone before the raw statements, since SQLite refuses to leave
    // write-ahead logging while another connection has the file open.
    CloseDB();
    // Rows written and mostly freed again give the compaction pages to reclaim.
    RawExec(
        "create table Filler (n integer, pad text);"
        "with recursive c(n) as (select 1 union all select n + 1 from c where n < 3000) "
        "insert into Filler select n, printf('%0500d', n) from c;"
        "delete from Filler where n > 10;");
    // Leave the file without a write-ahead log, as a clean shutdown does.
    RawExec("PRAGMA journal_mode=DELETE");
  }

  // The working file opens, passes SQLite's integrity check and holds the
  // setting and filler rows PrepareWorkingFile wrote.
  void ExpectIntactWorkingFile() {
    // A failed ASSERT returns from this helper only; the calling test carries on with its next
    // line.
    ASSERT_TRUE(fs::exists(working()));
    auto check = RawQuery("PRAGMA integrity_check");
    // SQLite answers with the single row "ok" for a sound file and with one row per problem
    // otherwise, so both the count and the text matter.
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(check[0][0], "ok");
    auto rows =
        RawQuery("select Setting_Value from Excel_Settings where Setting_Code = 'MAIL_FROM'");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "report@example.org");
    // PrepareWorkingFile inserts n = 1 to 3000 and deletes n > 10, which leaves 10 rows.
    EXPECT_EQ(RawQuery("select count(*) from Filler")[0][0], "10");
  }
};

TEST_F(DatabaseTest, FirstStartCopiesTheModelBacksUpAndOpens) {
  // Taken before the open, so that any write to the model during the copy or the compaction shows
  // up in the comparison below.
  const std::string model_bytes = ReadFileBytes(model());
  ASSERT_FALSE(fs::exists(working()));

  ASSERT_TRUE(fOpen_DB());

  EXPECT_TRUE(base::State().go_Connection);
  EXPECT_TRUE(fs::exists(working()));
  EXPECT_TRUE(fs::exists(backup())) << "the compaction at open saves backup.mdb";
  EXPECT_FALSE(fs::exists(temp_mdb())) << "temp.mdb is deleted after the compaction";
  EXPECT_EQ(ReadFileBytes(model()), model_bytes) << "the model is never written";
  EXPECT_EQ(fRead_Setting("MAIL_SMTP_SERVER"), "");
  EXPECT_EQ(RawQuery("select count(*) from Excel_Terms_Time")[0][0], "1");
  // No temporary file of the copy is left beside the working file.
  int entries = 0;
  // Both name patterns are searched for anywhere in the name, because a leftover would carry a
  // suffix that the test cannot predict.
  for (const auto& e : fs::directory_iterator(install_)) {
    const std::string name = e.path().filename().string();
    if (name.find(".tmp-") != std::string::npos || name.find(".compact-") != std::string::npos) {
      ADD_FAILURE() << "left behind: " << name;
    }
    ++entries;
  }
  // Guards the loop above: with no entries visited it would pass without having checked anything.
  EXPECT_GT(entries, 0);
}

TEST_F(DatabaseTest, OpenWhileOpenTouchesNoFile) {
  ASSERT_TRUE(fOpen_DB());
  const auto connection = base::State().go_Connection;
  // The first open has already written backup.mdb. With it removed, a second compaction would
  // betray itself by writing it again.
  fs::remove(backup());

  EXPECT_TRUE(fOpen_DB());

  // The same connection must still be in place; closing and reopening would also return true but
  // would swap it.
  EXPECT_EQ(base::State().go_Connection, connection);
  EXPECT_FALSE(fs::exists(backup())) << "no compaction while the connection is open";
}

TEST_F(DatabaseTest, ExistingWorkingFileIsNeverOverwritten) {
  ASSERT_TRUE(fOpen_DB());
  ASSERT_TRUE(fSave_Setting("MODEL_PATH", "/srv/models"));
  CloseDB();
  // A model that differs from the working file must not replace it.
  fs::remove(model());
  // copy_file without options fails when the target exists, hence the removal first. The saved
  // MODEL_PATH was written to the working file alone, so a new copy from the model would lose it.
  fs::copy_file(TARVO_MODEL_DB, model());

  ASSERT_TRUE(fOpen_DB());

  EXPECT_EQ(fRead_Setting("MODEL_PATH"), "/srv/models");
}

TEST_F(DatabaseTest, MissingModelFailsTheOpenAndLaterOpensRetry) {
  // Must happen before the first fOpen_DB, as the fixture has already put a model in the install
  // folder.
  fs::remove(model());

  EXPECT_FALSE(fOpen_DB());
  EXPECT_FALSE(base::State().go_Connection);
  EXPECT_FALSE(fs::exists(working())) << "no partial working file";
  // With no connection the store's calls report failure through their normal results: false from
  // the save and the statement runners, an empty string from the read.
  EXPECT_FALSE(fSave_Setting("MAIL_USER", "someone"));
  EXPECT_EQ(fRead_Setting("MAIL_USER"), "");
  EXPECT_FALSE(fExecute_SQL("select 1"));
  EXPECT_FALSE(fExec_Insert_Update("select 1", "select 1"));
  EXPECT_NE(LogText().find("tarvo_Excel_Report_Model.mdb cannot be read"), std::string::npos)
      << LogText();

  // Nothing else is reset here, so the open below succeeds only if the earlier failure left no
  // state that blocks another attempt.
  fs::copy_file(TARVO_MODEL_DB, model());
  EXPECT_TRUE(fOpen_DB()) << "the next call starts again";
  EXPECT_TRUE(fSave_Setting("MAIL_USER", "someone"));
}

TEST_F(DatabaseTest, CompactionReclaimsSpaceKeepsDataAndMode) {
  PrepareWorkingFile();
  ::chmod(working().c_str(), 0640);
  // Serves twice: its size is the baseline for the reclaimed space, and its bytes are what
  // backup.mdb must contain.
  const std::string before = ReadFileBytes(working());

  fCompact_DB(working().string(), true);

  EXPECT_LT(fs::file_size(working()), before.size());
  EXPECT_EQ(ReadFileBytes(backup()), before) << "backup.mdb is the file as it was";
  // Listing the whole folder also catches leftovers under unexpected names, not just a forgotten
  // temp.mdb.
  for (const auto& e : fs::directory_iterator(temp_)) {
    EXPECT_EQ(e.path(), backup()) << "left in the temporary folder: " << e.path();
  }
  struct stat st {};
  ASSERT_EQ(::stat(working().c_str(), &st), 0);
  // The compacted file is a new file that takes the old name, so the permissions have to be
  // carried over to it. The mask drops the file type bits that stat returns in the same field.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  ExpectIntactWorkingFile();
}

TEST_F(DatabaseTest, CompactionWithoutBackupWritesNoBackup) {
  PrepareWorkingFile();
  // The open inside PrepareWorkingFile compacts with a backup, so an old backup.mdb is already
  // there and would make the check below fail.
  fs::remove(backup());

  fCompact_DB(working().string(), false);

  EXPECT_FALSE(fs::exists(backup()));
  ExpectIntactWorkingFile();
}

TEST_F(DatabaseTest, CompactionOfAMissingFileDoesNothing) {
  fCompact_DB((install_ / "absent.mdb").string(), true);

  // Opening a missing path in SQLite's default mode creates an empty database, so the absence of
  // the file is worth checking as well as that of the backup.
  EXPECT_FALSE(fs::exists(install_ / "absent.mdb"));
  EXPECT_FALSE(fs::exists(backup()));
}

TEST_F(DatabaseTest, CompactionAcrossFileSystemsCopiesBesideAndRenames) {
  PrepareWorkingFile();
  const auto size_before = fs::file_size(working());
  CompactionTestHooks hooks;
  // The install and temporary folders share one root here, so a plain rename would work. The hook
  // forces the path needed when they are on different file systems, where rename cannot move a
  // file.
  hooks.force_copy_beside = true;
  // Held in an optional so that the hooks can be withdrawn right after the compaction, before the
  // checks. The hooks object is declared first because the environment keeps a pointer to it.
  std::optional<base::ScopedEnvironment> environment(std::in_place,
                                                     base::Environment{.compaction_hooks = &hooks});

  fCompact_DB(working().string(), true);
  environment.reset();

  EXPECT_LT(fs::file_size(working()), size_before);
  EXPECT_FALSE(fs::exists(temp_mdb()));
  for (const auto& e : fs::directory_iterator(install_)) {
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
  ExpectIntactWorkingFile();
}

// Another process compacting through the same temporary folder puts its own
// temp.mdb under the name while this compaction runs: that file never takes
// the working file's place.
TEST_F(DatabaseTest, AnotherProcesssTempMdbNeverReplacesTheWorkingFile) {
  PrepareWorkingFile();
  const std::string before = ReadFileBytes(working());
  CompactionTestHooks hooks;
  hooks.at_step = [&](CompactStep step) {
    if (step != CompactStep::kVacuumed) return;
    // Removing the file first makes the stream create a new one under the same name. Writing
    // straight to the existing name would instead truncate the file this compaction made, which is
    // a different situation.
    fs::remove(temp_mdb());
    std::ofstream(temp_mdb(), std::ios::binary) << "another process's temp.mdb";
  };
  std::optional<base::ScopedEnvironment> environment(std::in_place,
                                                     base::Environment{.compaction_hooks = &hooks});

  fCompact_DB(working().string(), true);
  environment.reset();

  // Byte equality shows that the compaction gave up: neither the foreign file nor a compacted copy
  // has replaced the original.
  EXPECT_EQ(ReadFileBytes(working()), before);
  ExpectIntactWorkingFile();
}

TEST_F(DatabaseTest, CompactionEndsSilentlyWhenTheTemporaryFolderIsMissing) {
  PrepareWorkingFile();
  const std::string before = ReadFileBytes(working());
  // Overrides the fixture's TMPDIR for this test body. The object is destroyed before TearDown, so
  // the two restores happen in reverse order of the changes.
  testing::ScopedEnv gone("TMPDIR", (root_ / "no-such-folder").string());

  fCompact_DB(working().string(), true);

  EXPECT_EQ(ReadFileBytes(working()), before);
  ExpectIntactWorkingFile();
}

// Another process with the working file open: the compaction is skipped and
// changes nothing, and this process still opens the file.
TEST_F(DatabaseTest, CompactionIsSkippedWhileAnotherProcessHasTheFileOpen) {
  PrepareWorkingFile();
  fs::remove(backup());
  // The ready pipe tells the parent that the child holds the file, and the release pipe tells the
  // child to let go. Blocking reads make the order certain without sleeps.
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  // PrepareWorkingFile has closed the store's connection, which matters because an SQLite
  // connection must not be carried across a fork.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = Connection::Open(working().string());
    const char ok = held ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    char c;
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  char opened = 0;
  ASSERT_EQ(::read(ready[0], &opened, 1), 1);
  ASSERT_EQ(opened, 'y');
  // Read after the child has opened the file, so that anything its open writes is not blamed on
  // the compaction.
  const std::string before = ReadFileBytes(working());

  fCompact_DB(working().string(), true);

  EXPECT_EQ(ReadFileBytes(working()), before);
  EXPECT_FALSE(fs::exists(backup())) << "a skipped compaction makes no backup";
  EXPECT_FALSE(fs::exists(temp_mdb()));
  EXPECT_TRUE(fOpen_DB()) << "the open still succeeds, sharing the file";
  EXPECT_EQ(fRead_Setting("MAIL_FROM"), "report@example.org");
  // This process must give up its own connection too, or the file would still be in use when the
  // last compaction starts.
  CloseDB();

  (void)!::write(release[1], "x", 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  // Once the other process is gone, the same call compacts.
  fCompact_DB(working().string(), true);
  // The earlier open could not compact because the child held the file, so the free pages from
  // PrepareWorkingFile are still there to be reclaimed.
  EXPECT_LT(fs::file_size(working()), before.size());
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);
}

// An open while another process compacts the file waits for the compaction,
// then holds its shared lock on the compacted file, so that a compaction
// started afterwards is skipped.
TEST_F(DatabaseTest, AnOpenDuringAnotherProcesssCompactionWaitsAndLocksTheNewFile) {
  PrepareWorkingFile();
  struct stat original {};
  // The inode number identifies the file behind the name. A compaction that puts a new file in
  // place changes it, which is checked further down.
  ASSERT_EQ(::stat(working().c_str(), &original), 0);
  // The compactor reports on reached and waits on go; the opener reports on opened and waits on
  // release.
  int reached[2], go[2], opened[2], release[2];
  for (int* p : {reached, go, opened, release}) ASSERT_EQ(::pipe(p), 0);
  const pid_t compactor = ::fork();
  ASSERT_GE(compactor, 0);
  if (compactor == 0) {
    CompactionTestHooks hooks;
    hooks.at_step = [&](CompactStep step) {
      if (step != CompactStep::kVacuumed) return;
      // The write announces the step, then the read blocks the compaction in the middle until the
      // parent sends a byte.
      char c;
      (void)!::write(reached[1], "s", 1);
      (void)!::read(go[0], &c, 1);
    };
    std::optional<base::ScopedEnvironment> environment(
        std::in_place, base::Environment{.compaction_hooks = &hooks});
    fCompact_DB(working().string(), false);
    ::_exit(0);
  }
  char c = 0;
  // The opener is forked only after this byte arrives, so its open is sure to overlap the paused
  // compaction.
  ASSERT_EQ(::read(reached[0], &c, 1), 1);
  const pid_t opener = ::fork();
  ASSERT_GE(opener, 0);
  if (opener == 0) {
    auto held = Connection::Open(working().string());
    (void)!::write(opened[1], held ? "y" : "n", 1);
    (void)!::read(release[0], &c, 1);
    ::_exit(0);
  }
  pollfd waiting{opened[0], POLLIN, 0};
  // poll returns 0 on timeout, meaning that the opener reported nothing for 300 ms. An open that
  // did not wait would make the pipe readable and give 1.
  EXPECT_EQ(::poll(&waiting, 1, 300), 0) << "the open waits while the compaction runs";
  (void)!::write(go[1], "g", 1);
  int status = 0;
  ::waitpid(compactor, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(::read(opened[0], &c, 1), 1);
  EXPECT_EQ(c, 'y') << "the open succeeds once the compaction is done";
  struct stat compacted {};
  ASSERT_EQ(::stat(working().c_str(), &compacted), 0);
  EXPECT_NE(compacted.st_ino, original.st_ino) << "the compacted file took the name";

  fs::remove(backup());
  const std::string before = ReadFileBytes(working());
  // The opener still has its connection. Had it locked the file that was replaced, this compaction
  // would find the new file free and rewrite it.
  fCompact_DB(working().string(), true);
  EXPECT_EQ(ReadFileBytes(working()), before) << "the open holds the compacted file";
  EXPECT_FALSE(fs::exists(backup()));

  (void)!::write(release[1], "r", 1);
  ::waitpid(opener, nullptr, 0);
  for (int* p : {reached, go, opened, release}) {
    ::close(p[0]);
    ::close(p[1]);
  }
}

// Another process in the middle of a write: the statement waits for it
// instead of failing at once.
TEST_F(DatabaseTest, AStatementWaitsForAnotherProcesssWrite) {
  PrepareWorkingFile();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = Connection::Open(working().string());
    // "begin immediate" takes the write lock at once, so the lock is held before the child
    // reports, and the parent's save is sure to meet it.
    const bool begun =
        held && (*held)
                    ->Execute(
                        "begin immediate; update Excel_Settings set Setting_Value = 'child' "
                        "where Setting_Code = 'MAIL_FROM'")
                    .ok();
    (void)!::write(ready[1], begun ? "y" : "n", 1);
    ::usleep(400 * 1000);
    const bool committed = begun && (*held)->Execute("commit").ok();
    // _exit runs no destructors, so the connection is closed by hand after the commit.
    held->reset();
    ::_exit(committed ? 0 : 1);
  }
  char begun = 0;
  ASSERT_EQ(::read(ready[0], &begun, 1), 1);
  ASSERT_EQ(begun, 'y');

  ASSERT_TRUE(fOpen_DB());
  // The result is kept and checked later, so that the child is reaped and the pipe closed whether
  // or not the save succeeded.
  const bool saved = fSave_Setting("MAIL_USER", "parent");

  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_TRUE(saved) << "the write waited for the other process's transaction";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(fRead_Setting("MAIL_USER"), "parent");
  EXPECT_EQ(fRead_Setting("MAIL_FROM"), "child");
}

// A writer killed with its last commits still in the write-ahead log: the
// compaction must carry them over, and must not leave the old log beside the
// replaced file to be replayed onto it.
TEST_F(DatabaseTest, CompactionAfterAKilledWriterKeepsItsCommittedRows) {
  PrepareWorkingFile();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = Connection::Open(working().string());
    // Each statement commits by itself as there is no explicit transaction. The delete takes the
    // Filler rows from 10 down to 5.
    const bool ok =
        held && (*held)
                    ->Execute(
                        "update Excel_Settings set Setting_Value = 'from the killed writer' "
                        "where Setting_Code = 'MAIL_FROM'; delete from Filler where n > 5")
                    .ok();
    (void)!::write(ready[1], ok ? "y" : "n", 1);
    // The connection must stay open until the kill: SQLite copies the log into the database and
    // deletes it when the last connection closes normally.
    for (;;) ::pause();
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // Checked after the child has been killed and reaped, so a failure here leaves no process
  // behind.
  ASSERT_EQ(ok, 'y');
  ASSERT_TRUE(fs::exists(working().string() + "-wal")) << "the commits are still in the log";

  fCompact_DB(working().string(), true);
  // A log left beside the replaced file would be replayed onto it at the next
  // open, although its pages belong to the old file.
  EXPECT_FALSE(fs::exists(working().string() + "-wal"));
  EXPECT_FALSE(fs::exists(working().string() + "-shm"));
  // The backup left by PrepareWorkingFile's open predates the Filler rows and is smaller than the
  // bloated file. The comparison therefore holds only if this compaction wrote a new backup and
  // shrank the working file.
  EXPECT_LT(fs::file_size(working()), fs::file_size(backup())) << "the compaction ran";

  ASSERT_TRUE(fOpen_DB());
  EXPECT_EQ(fRead_Setting("MAIL_FROM"), "from the killed writer");
  CloseDB();

  EXPECT_EQ(RawQuery("PRAGMA integrity_check")[0][0], "ok");
  EXPECT_EQ(RawQuery("select count(*) from Filler")[0][0], "5");
  EXPECT_EQ(
      RawQuery("select Setting_Value from Excel_Settings where Setting_Code = 'MAIL_FROM'")[0][0],
      "from the killed writer");
}

// One place to kill the compaction. The name also becomes part of the test's name, so it must be
// unique and made of letters, digits or underscores.
struct KillCase {
  const char* name;
  CompactStep step;
  // Chooses the path taken by the final replacement. kReplaced occurs once with each value because
  // both paths reach it.
  bool copy_beside;
};

class KilledCompactionTest : public DatabaseTest, public ::testing::WithParamInterface<KillCase> {};

// The compaction runs in a child process that stops at one step and is killed
// there; the working file must be whole and hold all data afterwards, and the
// next open must work.
TEST_P(KilledCompactionTest, LeavesAnIntactWorkingFile) {
  const KillCase& c = GetParam();
  PrepareWorkingFile();
  int reached[2];
  ASSERT_EQ(::pipe(reached), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CompactionTestHooks hooks;
    hooks.force_copy_beside = c.copy_beside;
    hooks.at_step = [&](CompactStep step) {
      // Steps before the chosen one pass through. At the chosen one the child reports and then
      // sleeps for good, so the kill hits exactly there.
      if (step != c.step) return;
      (void)!::write(reached[1], "s", 1);
      for (;;) ::pause();
    };
    std::optional<base::ScopedEnvironment> environment(
        std::in_place, base::Environment{.compaction_hooks = &hooks});
    fCompact_DB(working().string(), true);
    ::_exit(3);  // the step was never reached
  }
  ::close(reached[1]);
  char s = 0;
  // The parent has closed its own write end, so if the child exits without reaching the step, this
  // read returns 0 at end of file instead of blocking forever.
  const ssize_t got = ::read(reached[0], &s, 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(reached[0]);
  ASSERT_EQ(got, 1) << "the compaction ended before step " << c.name;
  // Tells death by the signal from a normal exit, such as the exit code 3 used when the step was
  // missed.
  ASSERT_TRUE(WIFSIGNALED(status));

  // The file is examined before fOpen_DB, because the compaction at open would rewrite it and
  // could mask what the kill left behind.
  ExpectIntactWorkingFile();
  ASSERT_TRUE(fOpen_DB());
  EXPECT_EQ(fRead_Setting("MAIL_FROM"), "report@example.org");
}

INSTANTIATE_TEST_SUITE_P(
    EveryStep, KilledCompactionTest,
    ::testing::Values(KillCase{"Locked", CompactStep::kLocked, false},
                      KillCase{"BackedUp", CompactStep::kBackedUp, false},
                      KillCase{"Vacuumed", CompactStep::kVacuumed, false},
                      KillCase{"Replaced", CompactStep::kReplaced, false},
                      KillCase{"CopiedBeside", CompactStep::kCopiedBeside, true},
                      KillCase{"ReplacedAfterCopy", CompactStep::kReplaced, true}),
    [](const ::testing::TestParamInfo<KillCase>& info) { return std::string(info.param.name); });

TEST_F(DatabaseTest, TemporaryFolderComesFromTmpdirWithATrailingSlash) {
  struct Case {
    const char* tmpdir;  // nullptr: unset
    const char* expected;
  } cases[] = {
      {"/var/tmp", "/var/tmp/"},
      {"/var/tmp/", "/var/tmp/"},
      {"", "/tmp/"},
      {nullptr, "/tmp/"},
  };
  // The variable is changed directly and not restored here; the fixture's own ScopedEnv puts the
  // original value back in TearDown. An empty value counts as unset, and an existing slash is not
  // doubled.
  for (const Case& c : cases) {
    if (c.tmpdir) {
      ::setenv("TMPDIR", c.tmpdir, 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    EXPECT_EQ(fGet_Temp_Path(), c.expected) << "TMPDIR=" << (c.tmpdir ? c.tmpdir : "(unset)");
  }
}

TEST_F(DatabaseTest, FileExistsOnlyForReadableFiles) {
  std::ofstream(install_ / "plain.txt") << "x";
  EXPECT_TRUE(fFile_Exist((install_ / "plain.txt").string()));
  EXPECT_FALSE(fFile_Exist((install_ / "absent.txt").string()));
  // Linux lets a folder be opened for reading, so a successful open alone would not be enough to
  // tell a file from a folder.
  EXPECT_FALSE(fFile_Exist(install_.string())) << "a folder is not a file";
  EXPECT_FALSE(fFile_Exist(""));
}

TEST_F(DatabaseTest, OpeningAFileThatIsNotADatabaseFails) {
  std::ofstream(working(), std::ios::binary) << std::string(4096, 'x');

  const auto opened = Connection::Open(working().string());
  // SQLite reads the header lazily, so opening a garbage file succeeds at first. Open has to touch
  // the content to report the failure here and not at the first statement.
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.status().code(), base::StatusCode::kIo);
  const std::string error = opened.status().message();
  EXPECT_NE(error.find("cannot open database"), std::string::npos) << error;
  EXPECT_FALSE(fOpen_DB());
  EXPECT_FALSE(base::State().go_Connection);
  // The file exists, so fOpen_DB must neither treat it as a first start nor replace it with the
  // model, even though it is unusable.
  EXPECT_EQ(ReadFileBytes(working()), std::string(4096, 'x')) << "nothing overwrites it";
}

}  // namespace
}  // namespace tarvo::store
