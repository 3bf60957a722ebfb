// The sheet host process and its client: state, add-in loading, macro runs
// with every kind of result, clear errors, and crash isolation (a crashing or
// hanging macro ends only the host, which never outlives its client).
#include "automation/registry.h"
#include "base/process_state.h"
#include "excel/factory.h"
#include "excel/host_application.h"
#include "tests/support/status_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tarvo::excel {
namespace {

using automation::Variant;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

using tarvo::testing::FailureOf;
using tarvo::testing::Ok;

// A frame for the fields (all small enough to fit).
std::string Frame(const protocol::Fields& fields) { return Ok(protocol::EncodeFrame(fields)); }

// True once the process is gone (reaped, or never ours).
bool ProcessGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// While it reads its own process, the directory iterator holds a descriptor that is counted too.
// The number is therefore only good for comparing two calls, where that extra one cancels out.
int OpenDescriptors() {
  return static_cast<int>(
      std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The hosts are not members: each test owns its own through local shared pointers, which are gone
// before TearDown removes the directory.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/sheethost_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::shared_ptr<HostApplication> StartHost(std::chrono::milliseconds run_timeout = 20s) {
    HostOptions o;
    o.program = TARVO_SHEET_HOST;
    o.run_timeout = run_timeout;
    return Ok(HostApplication::Start(o));
  }
  // The add-in's static data lives in the host process, so each host started here begins with a
  // fresh call counter. Tests use that: Counter answers 1 on the first call in a new host, and any
  // other number tells that calls were made or state was lost.
  std::shared_ptr<HostApplication> StartWithTestAddin(std::chrono::milliseconds run_timeout = 20s) {
    auto app = StartHost(run_timeout);
    Ok(app->GetWorkbooks().Open(TEST_ADDIN, kLocale));
    return app;
  }

  // A program that writes these bytes as its answers and then neither reads
  // nor ends (exec: killing it leaves no other process behind).
  std::string FakeHost(const std::string& name, const std::string& answers) {
    // The answers go through a file of their own because they hold NUL bytes, which a shell script
    // could not carry in its text.
    const fs::path bytes = dir_ / (name + ".bytes");
    std::ofstream(bytes, std::ios::binary) << answers;
    const fs::path program = dir_ / name;
    // The temporary stream closes at the end of this statement, so the script is complete and no
    // longer open for writing when it is executed. The sleep also limits how long the process can
    // live if nobody kills it.
    std::ofstream(program) << "#!/bin/sh\ncat '" << bytes.string() << "'\nexec sleep 30\n";
    fs::permissions(program, fs::perms::owner_all);
    return program.string();
  }

  fs::path dir_;
};

TEST_F(HostTest, KeepsVisibleAndDisplayAlertsAndAnswersVersion) {
  auto app = StartHost();
  EXPECT_EQ(Ok(app->Version(kLocale)), "16.0");
  // The application object hands out itself, so the addresses are compared and not just some
  // state.
  EXPECT_EQ(&app->GetApplication(), app.get());
  Ok(app->SetVisible(kLocale, true));
  Ok(app->SetDisplayAlerts(kLocale, false));
  // The two flags hold opposite values, and both are flipped afterwards. Swapped flags, or getters
  // that answer a constant, would fail one of the two rounds.
  EXPECT_TRUE(Ok(app->Visible()));
  EXPECT_FALSE(Ok(app->DisplayAlerts()));
  Ok(app->SetVisible(kLocale, false));
  Ok(app->SetDisplayAlerts(kLocale, true));
  EXPECT_FALSE(Ok(app->Visible()));
  EXPECT_TRUE(Ok(app->DisplayAlerts()));
}

TEST_F(HostTest, AddCreatesWorkbooksAndCloseClosesAllOfThem) {
  auto app = StartWithTestAddin();
  Ok(app->GetWorkbooks().Add(kLocale));
  Ok(app->GetWorkbooks().Add(kLocale));
  EXPECT_EQ(Ok(app->WorkbookCount()), 2);
  Ok(app->GetWorkbooks().Close(kLocale));
  EXPECT_EQ(Ok(app->WorkbookCount()), 0);
  // The add-in is not a workbook: closing the workbooks leaves it loaded.
  EXPECT_EQ(Ok(app->Run("test_addin.xla!Counter", {})), Variant::I4(1));
}

TEST_F(HostTest, MacroResultsTravelWithTheirKind) {
  auto app = StartWithTestAddin();
  // The values are picked to expose a change of kind: 70000 does not fit into 16 bits, 0.1 has no
  // exact binary form and so compares equal only if the double arrives unchanged, and the text
  // mixes a non-ASCII letter, quotes and a line break.
  const struct {
    const char* kind;
    Variant expected;
  } cases[] = {
      {"empty", Variant()},          {"i2", Variant::I2(1)},
      {"i4", Variant::I4(70000)},    {"r8", Variant::R8(0.1)},
      {"bool", Variant::Bool(true)}, {"text", Variant::Text("ä \"quoted\" \r\n line")},
  };
  for (const auto& c : cases) {
    // Kind is declared with two arguments, so the second is passed in every case, though the macro
    // reads it only for "text".
    EXPECT_EQ(Ok(app->Run("test_addin.xla!Kind", {c.kind, "ä \"quoted\" \r\n line"})), c.expected)
        << c.kind;
  }
}

TEST_F(HostTest, PassesTwelveArgumentsInOrderIncludingEmptyOnes) {
  auto app = StartWithTestAddin();
  // Twelve is the count Join is declared with. The second and tenth arguments are empty and must
  // show up as two adjacent bars, as in "1||three" and "9||11"; a dropped empty argument would
  // shift the rest.
  const std::vector<std::string> args{"1", "",  "three", "4", "5",  "6",
                                      "7", "8", "9",     "",  "11", "12"};
  EXPECT_EQ(Ok(app->Run("test_addin.xla!Join", args)),
            Variant::Text("1||three|4|5|6|7|8|9||11|12"));
}

TEST_F(HostTest, ReopeningALoadedAddinKeepsTheLoadedOne) {
  auto app = StartWithTestAddin();
  EXPECT_EQ(Ok(app->Run("test_addin.xla!Counter", {})), Variant::I4(1));
  // The call after this also spells file and macro in another case and still reaches Counter, so
  // both names are matched without regard to case.
  Ok(app->GetWorkbooks().Open(TEST_ADDIN, kLocale));
  // Same image: its state carries on instead of starting again.
  EXPECT_EQ(Ok(app->Run("TEST_ADDIN.XLA!counter", {})), Variant::I4(2));

  // Another file of the same name is refused while the first is open.
  fs::create_directories(dir_ / "other");
  // A byte-for-byte copy in another folder: only the path differs, so the refusal rests on the
  // file name and not on the contents.
  fs::copy_file(TEST_ADDIN, dir_ / "other" / "test_addin.xla");
  EXPECT_THAT(
      FailureOf(app->GetWorkbooks().Open((dir_ / "other" / "test_addin.xla").string(), kLocale)),
      HasSubstr("already open"));
  // 3 follows 2, so the refused open neither unloaded nor restarted the add-in that was there
  // first.
  EXPECT_EQ(Ok(app->Run("test_addin.xla!Counter", {})), Variant::I4(3));
}

TEST_F(HostTest, WhatAnAddinPrintsDoesNotDisturbTheAnswers) {
  auto app = StartWithTestAddin();
  // The macro flushes its line before it answers, so the text really leaves the add-in during the
  // call. If it got into the answer stream, this result or the Version answer after it would be
  // misread.
  EXPECT_EQ(Ok(app->Run("test_addin.xla!Print", {})), Variant::I2(7));
  EXPECT_EQ(Ok(app->Version(kLocale)), "16.0");
}

TEST_F(HostTest, MessagesLargerThanAPipeCrossWholeAndOversizedOnesAreRefused) {
  auto app = StartWithTestAddin();
  // Many times a pipe's buffer each way: every read and write is partial,
  // and a timer signal (handled, without SA_RESTART) interrupts the waits.
  std::string big(3 << 20, 'a');
  // Marks the text every 4099 bytes, a step that does not line up with 4096-byte blocks. Since
  // 4099 % 20 is 19, the marks run b, u, t, s and so on, so a lost, repeated or swapped block
  // changes the text instead of passing unnoticed among equal letters.
  for (std::size_t i = 0; i < big.size(); i += 4099) big[i] = static_cast<char>('b' + i % 20);
  // The empty braces zero the whole structure, which leaves sa_flags without SA_RESTART;
  // interrupted system calls then return EINTR instead of being resumed by the kernel.
  struct sigaction on_alarm {
  }, old_alarm{};
  on_alarm.sa_handler = [](int) {};
  ASSERT_EQ(::sigaction(SIGALRM, &on_alarm, &old_alarm), 0);
  // The fields are seconds and microseconds, for the interval and the first expiry: a signal every
  // 200 microseconds. The all-zero timer switches it off again.
  itimerval every{{0, 200}, {0, 200}}, stop{};
  ASSERT_EQ(::setitimer(ITIMER_REAL, &every, nullptr), 0);
  // Repeated on one host, so bytes left over from one round would spoil the next.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Ok(app->Run("test_addin.xla!Kind", {"text", big})), Variant::Text(big));
  }
  ::setitimer(ITIMER_REAL, &stop, nullptr);
  ::sigaction(SIGALRM, &old_alarm, nullptr);

  // An answer over the frame limit is an error of that call; the host goes on.
  EXPECT_THAT(FailureOf(app->Run("test_addin.xla!Huge", {})),
              HasSubstr("The answer to 'run' is too large for the sheet host protocol"));
  // The macro's text alone is 64 * 1048576 + 1 = 67108865 bytes, so it cannot fit even before the
  // field lengths are added.
  EXPECT_TRUE(app->alive());
  // So is a request over the limit, refused before anything is sent.
  EXPECT_THAT(
      FailureOf(app->Run("test_addin.xla!Kind", {"text", std::string((64 << 20) + 1, 'y')})),
      HasSubstr("The request Run \"test_addin.xla!Kind\" is too large"));
  EXPECT_TRUE(app->alive());
  // Still the first count: this is the same host with the add-in's state intact, and neither
  // refusal left part of a frame in the pipes.
  EXPECT_EQ(Ok(app->Run("test_addin.xla!Counter", {})), Variant::I4(1));
}

TEST_F(HostTest, FailuresAreClearErrorsAndTheHostCarriesOn) {
  { std::ofstream(dir_ / "plain.xla") << "not a shared object"; }
  auto app = StartWithTestAddin();
  const std::string plain = (dir_ / "plain.xla").string();
  const std::string missing = (dir_ / "missing.xla").string();
  // The calls are stored as functions and run one after another in the loop below against the same
  // host, so each case also shows that the one before it left the host usable.
  const struct {
    const char* name;
    std::function<base::Status()> call;
    const char* message;
  } cases[] = {
      {"open missing file", [&] { return app->GetWorkbooks().Open(missing, kLocale); },
       "cannot be found"},
      {"open a file that is no add-in", [&] { return app->GetWorkbooks().Open(plain, kLocale); },
       "cannot be opened as an add-in"},
      {"unknown add-in",
       [&] { return app->Run("Model_Report_Mail.xla!fMail_Init", {"x"}).status(); },
       "no add-in named 'Model_Report_Mail.xla' is open"},
      {"unknown macro", [&] { return app->Run("test_addin.xla!NoSuchMacro", {}).status(); },
       "has no macro named 'NoSuchMacro'"},
      {"entry without a function",
       [&] { return app->Run("test_addin.xla!Unfinished", {}).status(); },
       "has no macro named 'Unfinished'"},
      {"no file part", [&] { return app->Run("Counter", {}).status(); },
       "is not of the form FILE!MACRO"},
      {"wrong argument count",
       [&] { return app->Run("test_addin.xla!Counter", {"extra"}).status(); },
       "takes 0 argument(s), 1 given"},
      {"argument with a NUL",
       [&] {
         // The explicit length 3 is needed, as building the string from the literal alone would
         // stop at the NUL. Macros get their arguments as C strings, so such a text would reach
         // them cut to "a"; arguments are counted from 1 in the message.
         return app->Run("test_addin.xla!Kind", {"text", std::string("a\0b", 3)}).status();
       },
       "argument 2 of 'test_addin.xla!Kind' holds a NUL character"},
      {"unknown result kind",
       [&] {
         // For "bogus" the macro answers type 99, so here the macro does run and it is its result
         // that is refused.
         return app->Run("test_addin.xla!Kind", {"bogus", ""}).status();
       },
       "unknown kind (99)"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(FailureOf(c.call()), HasSubstr(c.message)) << c.name;
    EXPECT_TRUE(app->alive()) << c.name;
  }
  // The count is 1 although one case named Counter with an extra argument: the argument count is
  // checked before the macro is called.
  EXPECT_EQ(Ok(app->Run("test_addin.xla!Counter", {})), Variant::I4(1));
}

TEST_F(HostTest, CrashingMacroStopsOnlyTheHost) {
  // Taken before the host exists, so that it can be compared with the count after the client
  // object is gone.
  const int descriptors = OpenDescriptors();
  auto app = StartWithTestAddin();
  const pid_t pid = app->pid();
  const std::string crash = FailureOf(app->Run("test_addin.xla!Crash", {}));
  EXPECT_THAT(crash, HasSubstr("stopped during Run \"test_addin.xla!Crash\""));
  EXPECT_THAT(crash, HasSubstr("killed by signal 11"));
  EXPECT_FALSE(app->alive());
  // A dead child that nobody has waited for still answers signal 0. This therefore also shows that
  // the client reaped the host before it reported the crash.
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_THAT(FailureOf(app->Version(kLocale)), HasSubstr("no longer running"));
  EXPECT_TRUE(app->Quit()) << "quitting a stopped host is a no-op";
  app.reset();
  EXPECT_EQ(OpenDescriptors(), descriptors) << "the client kept pipes of the dead host";
  // A new host works as before.
  auto next = StartWithTestAddin();
  // Counting from 1 shows a new process with a newly loaded add-in, not something carried over
  // from the crashed host.
  EXPECT_EQ(Ok(next->Run("test_addin.xla!Counter", {})), Variant::I4(1));
}

TEST_F(HostTest, HostKilledBetweenCallsFailsTheNextCallWithoutSigpipe) {
  auto app = StartHost();
  const pid_t pid = app->pid();
  // kill returns before the process has necessarily ended. Without the wait below, the request
  // could still find a reader and the test would miss the case it is about.
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Wait until it has died (a zombie until the client reaps it).
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (;;) {
    // The file starts with the process id, the program name in parentheses and the state letter.
    // Splitting at blanks finds the state as long as the program name has no blank in it.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pid_field, comm, state;
    stat >> pid_field >> comm >> state;
    // After the deadline the loop ends as well, and the checks below then decide the test.
    if (state == "Z" || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(2ms);
  }
  // The request goes to a pipe without a reader: that must be an error of
  // the call, not a SIGPIPE that ends this process.
  EXPECT_THAT(FailureOf(app->Version(kLocale)),
              HasSubstr("stopped during Version (the sheet host killed by signal 9"));
  EXPECT_FALSE(app->alive());
  EXPECT_TRUE(ProcessGone(pid));
}

TEST_F(HostTest, HangingMacroIsStoppedAfterTheRunTimeout) {
  auto app = StartWithTestAddin(300ms);
  const pid_t pid = app->pid();
  // Hang loops around pause for good, so the call can end only when the client's own clock runs
  // out and it kills the host.
  EXPECT_THAT(FailureOf(app->Run("test_addin.xla!Hang", {})),
              HasSubstr("did not answer Run \"test_addin.xla!Hang\" within 300 ms"));
  EXPECT_FALSE(app->alive());
  EXPECT_TRUE(ProcessGone(pid));
}

TEST_F(HostTest, HostThatStopsReadingCannotHoldTheClient) {
  HostOptions o;
  // The greeting is a complete and valid one, so Start succeeds and the trouble begins only with
  // the first large request. The add-in name used there does not matter, since nobody reads it.
  o.program = FakeHost("deaf", Frame({"ok", "tarvo_sheet_host", "1"}));
  o.run_timeout = 300ms;
  auto app = Ok(HostApplication::Start(o));
  const pid_t pid = app->pid();
  const auto start = std::chrono::steady_clock::now();
  // Far more than the pipe holds: the write itself has to give up.
  EXPECT_THAT(FailureOf(app->Run("x.xla!M", {std::string(4 << 20, 'a')})),
              HasSubstr("did not answer Run \"x.xla!M\" within 300 ms"));
  // Well above the 300 ms limit to allow for a slow machine, but far below the 30 seconds the fake
  // host sleeps, so a client that merely waited for it to end would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(app->alive());
  EXPECT_TRUE(ProcessGone(pid));
}

TEST_F(HostTest, QuitAndDestructionEndTheProcess) {
  const int descriptors = OpenDescriptors();
  pid_t quit_pid, dropped_pid;
  {
    auto app = StartHost();
    quit_pid = app->pid();
    EXPECT_TRUE(app->Quit());
    EXPECT_FALSE(app->alive());
    EXPECT_TRUE(ProcessGone(quit_pid));
    // This host is never told to quit; leaving the scope drops the last reference, and the
    // destructor alone has to end and reap it.
    auto dropped = StartHost();
    dropped_pid = dropped->pid();
  }
  EXPECT_TRUE(ProcessGone(dropped_pid));
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(HostTest, HostEndsWhenItsClientDiesWithoutCleaningUp) {
  // Orphans are handed to this process, so the test can reap the host.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // Idle, the host sees its input close; hung in a macro, it reads nothing
  // and only the parent-death signal can end it.
  for (const bool hung : {false, true}) {
    // Carries the host's process id from the forked client to the test, which cannot learn it
    // otherwise as the client object exists only in the child.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t client = ::fork();
    ASSERT_GE(client, 0);
    if (client == 0) {
      ::close(report[0]);
      // An exception must not leave this block: the child is a copy of the test program and would
      // go on running the remaining tests.
      try {
        auto app = StartWithTestAddin();
        const pid_t pid = app->pid();
        (void)!::write(report[1], &pid, sizeof pid);
        // The id is written before this call, because the call does not return before the child is
        // killed.
        if (hung) (void)app->Run("test_addin.xla!Hang", {});  // killed while it waits
        ::_exit(0);  // no destructors: the host must notice on its own
      } catch (...) {
      }
      ::_exit(1);
    }
    ::close(report[1]);
    pid_t host = 0;
    // Blocks until the child reports. The test closed its own write end first, so a child that
    // fails early makes this read return 0 and the assertion fail, instead of waiting forever.
    ASSERT_EQ(::read(report[0], &host, sizeof host), static_cast<ssize_t>(sizeof host));
    ::close(report[0]);
    if (hung) {
      std::this_thread::sleep_for(50ms);  // the request reaches the host
      ::kill(client, SIGKILL);
    }
    int status;
    // Reaps the client first: once it has ended, the host has been handed over to this process and
    // can be waited for below.
    ASSERT_EQ(::waitpid(client, &status, 0), client);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    pid_t reaped = 0;
    while (reaped != host && std::chrono::steady_clock::now() < deadline) {
      // Without blocking, this gives 0 while the host still runs and its id once it has ended.
      // Only that id ends the loop early, so neither 0 nor an error counts as success.
      reaped = ::waitpid(host, &status, WNOHANG);
      if (reaped != host) std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(reaped, host) << "the host outlived its client, hung: " << hung;
    if (reaped != host) {
      // Leave no stray host behind (it would hold the test's output open).
      ::kill(host, SIGKILL);
      ::waitpid(host, &status, 0);
    }
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// What the descriptors of a process refer to ("pipe:[123]", "/tmp/x", ...).
std::set<std::string> DescriptorTargets(pid_t pid) {
  std::set<std::string> targets;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    // A descriptor can be closed between listing it and reading its link. The error code lets such
    // an entry be skipped where the other overload would throw.
    std::error_code ec;
    const fs::path target = fs::read_symlink(e.path(), ec);
    if (!ec) targets.insert(target.string());
  }
  return targets;
}

TEST_F(HostTest, TheClientsDescriptorsStayOutOfTheHost) {
  // Descriptors a careless caller left inheritable.
  const int file = ::open((dir_ / "open-file").c_str(), O_WRONLY | O_CREAT, 0600);
  int leaked_pipe[2];
  ASSERT_GE(file, 0);
  ASSERT_EQ(::pipe(leaked_pipe), 0);
  // Started before the host under test, so the client already holds this one's pipe ends when it
  // launches the second and could pass them on.
  auto first = StartHost();
  auto app = StartHost();
  EXPECT_EQ(Ok(app->Version(kLocale)), "16.0");  // set up and running
  // A pipe has the same "pipe:[number]" name at both ends and in every process, so a name read
  // from one process can be looked for in another. That is also why one end of the leaked pipe is
  // enough below.
  auto target = [](pid_t pid, int fd) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), ec)
        .string();
  };
  // The caller's file and pipe, and the other host's protocol pipes.
  const std::set<std::string> foreign{target(::getpid(), file), target(::getpid(), leaked_pipe[0]),
                                      target(first->pid(), 3), target(first->pid(), 4)};
  // The names must differ, or the check below would cover fewer descriptors than it seems to.
  // Unreadable links give an empty text, and two of those would collapse into one entry.
  ASSERT_EQ(foreign.size(), 4u);
  for (const auto& t : DescriptorTargets(app->pid())) EXPECT_EQ(foreign.count(t), 0u) << t;
  // Its standard input, output and error and its two protocol descriptors.
  EXPECT_EQ(std::distance(fs::directory_iterator("/proc/" + std::to_string(app->pid()) + "/fd"),
                          fs::directory_iterator()),
            5);
  ::close(file);
  ::close(leaked_pipe[0]);
  ::close(leaked_pipe[1]);
}

TEST_F(HostTest, StartsFromAClientWithoutStandardStreams) {
  // Its pipes then get the numbers 0, 1 and 2 in the client.
  const pid_t client = ::fork();
  ASSERT_GE(client, 0);
  if (client == 0) {
    ::close(0);
    ::close(1);
    ::close(2);
    // A failed expectation in a forked child would not reach the parent's test result, so every
    // outcome is turned into an exit code and the child leaves through _exit.
    try {
      // With 0, 1 and 2 free, new pipe ends take exactly the numbers the host's standard streams
      // need. Setting up one of them must not overwrite an end that is still wanted.
      auto app = StartHost();
      const base::Result<std::string> version = app->Version(kLocale);
      if (!version || *version != "16.0") ::_exit(3);
      if (!app->Quit()) ::_exit(3);
      ::_exit(0);
    } catch (...) {
      ::_exit(2);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(client, &status, 0), client);
  // A child ended by a signal has no exit code, so this has to hold before the code is read.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the host could not be used, 3: wrong answer";
}

// Runs the host program on the given bytes as its whole input; its output
// and how it ended.
std::pair<std::string, int> RunHostOn(const std::string& input) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return {"", -1};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    // The host must not keep in[1]: holding the write end of its own input, it would never see the
    // end of that input and the read loop below would not finish.
    for (const int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
    ::execl(TARVO_SHEET_HOST, TARVO_SHEET_HOST, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  std::string output;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {output, status};
}

TEST_F(HostTest, HostRefusesMalformedRequests) {
  // Two kinds of trouble are told apart. Broken lengths end the host with code 1 and no answer, as
  // the start of the next frame cannot be known. A whole frame with unusable contents gets an
  // error answer, and the host ends with 0 at the end of its input, as it does when the input
  // stops inside a frame.
  const struct {
    const char* name;
    // A frame is a four-byte length, highest byte first, and then fields that each have such a
    // length. In the second case the body has 5 bytes, 4 for the field's length and 1 for "x", but
    // the field claims 9. Cutting a frame to 7 bytes leaves the body length and 3 bytes of the
    // first field's length. The lengths given to std::string keep the NUL bytes.
    std::string input;
    std::string output;
    int exit_code;
  } cases[] = {
      {"length over the limit", std::string("\x7f\0\0\0", 4), "", 1},
      {"field past the end of the body", std::string("\0\0\0\x05\0\0\0\x09x", 9), "", 1},
      {"input ends inside a frame", Frame({"version", "1033"}).substr(0, 7), "", 0},
      {"empty request", std::string(4, '\0'), Frame({"error", "An empty request"}), 0},
      {"unknown operation", Frame({"format_disk"}),
       Frame({"error", "The sheet host has no operation 'format_disk'"}), 0},
      {"missing fields", Frame({"workbooks_open", "1033"}),
       Frame({"error", "The request 'workbooks_open' needs 2 field(s)"}), 0},
      {"bad locale", Frame({"version", "en-US"}),
       Frame({"error", "'en-US' is not a locale identifier"}), 0},
  };
  for (const auto& c : cases) {
    const auto [output, status] = RunHostOn(c.input);
    EXPECT_EQ(output, c.output) << c.name;
    ASSERT_TRUE(WIFEXITED(status)) << c.name;
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << c.name;
  }
}

TEST_F(HostTest, NotAHostOrNoProgramIsAClearError) {
  // The programs fail at different points: not started at all, ended without an answer, silent,
  // answering with broken lengths, or answering in proper frames with the wrong words. In the
  // "field past the end" case the body has 6 bytes, 4 for the length and 2 for "ok", while the
  // field claims 9.
  const struct {
    const char* name;
    std::string program;
    const char* message;
  } cases[] = {
      {"missing program", (dir_ / "nothing").string(), "cannot start the sheet host"},
      {"program that is not a host", "/bin/true", "stopped during the greeting"},
      {"silent program", FakeHost("silent", ""),
       "did not answer the greeting within 300 ms; the sheet host was stopped"},
      {"length over the limit", FakeHost("huge", std::string("\x7f\0\0\0", 4)),
       "sent a malformed answer to the greeting; the sheet host was stopped"},
      {"field past the end", FakeHost("cut", std::string("\0\0\0\x06\0\0\0\x09ok", 10)),
       "sent a malformed answer to the greeting; the sheet host was stopped"},
      {"unknown answer", FakeHost("maybe", Frame({"maybe"})),
       "sent an unknown answer to the greeting"},
      {"another program", FakeHost("other", Frame({"ok"})),
       "is not a sheet host of protocol version 1"},
  };
  for (const auto& c : cases) {
    HostOptions o;
    o.program = c.program;
    // The greeting falls under the limit for ordinary calls, not under run_timeout, so this is the
    // one to shorten for the silent program.
    o.call_timeout = 300ms;
    EXPECT_THAT(FailureOf(HostApplication::Start(o)), HasSubstr(c.message)) << c.name;
  }
}

// Points the class registry at a file in the test's own directory through the environment, so
// lookups do not depend on what is registered on the machine.
class FactoryTest : public HostTest {
 protected:
  void SetUp() override {
    // Has to come first, since it creates the directory that the registry path is built from.
    HostTest::SetUp();
    ::setenv("TARVO_CLASS_REGISTRY", (dir_ / "classes").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("TARVO_CLASS_REGISTRY");
    // The install folder is process-wide state; left set, it would lead later tests to a directory
    // that no longer exists.
    base::ResetState();
    HostTest::TearDown();
  }
  // Starts from an empty registry object on every call, so no earlier entry is carried over in
  // memory. A failed assertion leaves only this helper, not the test that called it.
  void Register(const std::string& program) {
    automation::ClassRegistry registry;
    registry.Add({kApplicationClass, kApplicationClassId, program});
    const base::Status saved = registry.Save(dir_ / "classes");
    ASSERT_TRUE(saved) << saved.message();
  }
};

TEST_F(FactoryTest, StartsTheHostOfTheInstallFolder) {
  base::State().install_folder = dir_.string() + "/";
  SheetHostFactory factory;
  // Nothing is installed or registered yet, so the lookup fails, and the message has to name the
  // exact path where the program was expected.
  const base::Result<std::shared_ptr<Application>> none = factory.Create();
  EXPECT_EQ(none.status().code(), base::StatusCode::kNotFound);
  EXPECT_THAT(FailureOf(none), HasSubstr("The spreadsheet application cannot be created: no sheet "
                                         "host program at " +
                                         dir_.string() + "/bin/tarvo_sheet_host"));
  fs::create_directories(dir_ / "bin");
  fs::create_symlink(TARVO_SHEET_HOST, dir_ / "bin" / "tarvo_sheet_host");
  // The path comes back as it was looked up, not resolved to the link's target.
  EXPECT_EQ(Ok(FindSheetHost()), dir_.string() + "/bin/tarvo_sheet_host");
  // The same factory that failed above succeeds now, so a failed lookup is not remembered and the
  // search is made anew on each call.
  auto app = Ok(factory.Create());
  EXPECT_EQ(Ok(app->Version(kLocale)), "16.0");
  EXPECT_TRUE(app->alive());
}

TEST_F(FactoryTest, FallsBackToTheRegisteredHost) {
  // This folder has no bin directory, so the search finds nothing there and goes on to the
  // registry.
  base::State().install_folder = dir_.string() + "/";
  Register((dir_ / "not-there").string());  // a stale entry is not used
  // An entry whose program does not exist counts as not found, so the caller learns of it here and
  // not from a failed start.
  EXPECT_EQ(FindSheetHost().status().code(), base::StatusCode::kNotFound);
  Register(TARVO_SHEET_HOST);
  EXPECT_EQ(Ok(FindSheetHost()), std::string(TARVO_SHEET_HOST));
  SheetHostFactory factory;
  auto app = Ok(factory.Create());
  EXPECT_EQ(Ok(app->Version(kLocale)), "16.0");
}

}  // namespace
}  // namespace tarvo::excel
