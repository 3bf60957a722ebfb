// Tests of the shared Qt pieces: display detection, the application on
// demand, real message boxes and the event pump.
#include "ui/dialogs/qt_runtime.h"

#include "base/environment.h"
#include "tests/ui/dialogs/modal_helper.h"
#include "tests/ui/dialogs/xvfb_server.h"
#include "tests/support/temp_dir.h"
#include "ui/dialogs/qt_event_pump.h"
#include "ui/dialogs/qt_message_boxes.h"
#include "ui/dialogs/qt_platform.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

namespace tarvo::ui::dialogs {
namespace {

// Sets or unsets environment variables for the scope, restoring them after.
class ScopedEnv {
 public:
  // A null value unsets the variable, while "" sets it to the empty string; the tests need both
  // states.
  void Set(const char* name, const char* value) {
    Remember(name);
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
  // A variable that did not exist before is unset again rather than left empty.
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  // Keeps only the value found at the first Set of a name. Setting the same name twice must not
  // replace the remembered original with the test's own first value.
  void Remember(const char* name) {
    for (auto& entry : saved_) {
      if (entry.first == name) return;
    }
    // The value is copied into a string because the pointer from getenv may become invalid once
    // setenv or unsetenv changes the variable.
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The last case sets all three variables to "" and expects the same answer as leaving them unset.
TEST(DisplayAvailableTest, FollowsThePlatformVariables) {
  struct Case {
    const char* qpa;
    const char* display;
    const char* wayland;
    bool expected;
  } cases[] = {
      {nullptr, nullptr, nullptr, false},    {"offscreen", nullptr, nullptr, true},
      {"minimal", nullptr, nullptr, true},   {nullptr, ":0", nullptr, true},
      {nullptr, nullptr, "wayland-0", true}, {"", "", "", false},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so its destructor puts the environment back before the next case
    // starts.
    ScopedEnv env;
    env.Set("QT_QPA_PLATFORM", c.qpa);
    env.Set("DISPLAY", c.display);
    env.Set("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(DisplayAvailable(), c.expected)
        << "QT_QPA_PLATFORM=" << (c.qpa ? c.qpa : "(unset)")
        << " DISPLAY=" << (c.display ? c.display : "(unset)")
        << " WAYLAND_DISPLAY=" << (c.wayland ? c.wayland : "(unset)");
  }
}

TEST(EnsureApplicationTest, WithoutADisplayCreatesNothing) {
  // The threadsafe style runs the test binary again for the child, so the child does not inherit a
  // QApplication that an earlier test created in this process. Without that, the check for a null
  // instance would depend on the test order.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        const bool made = EnsureApplication().ok();
        std::exit(!made && QCoreApplication::instance() == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The three spellings name the same display number as a bare number, a Unix socket and a TCP
// address. If the process were ended while trying to connect, the child would not reach std::exit
// with code 0 and the expectation would fail.
TEST(EnsureApplicationTest, ADisplayNobodyAnswersOnCreatesNothingAndDoesNotEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* display : {":7391", "unix:7391.0", "127.0.0.1:7391"}) {
    EXPECT_EXIT(
        {
          unsetenv("QT_QPA_PLATFORM");
          unsetenv("WAYLAND_DISPLAY");
          setenv("DISPLAY", display, 1);
          const bool made = EnsureApplication().ok();
          std::exit(!made && QCoreApplication::instance() == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "DISPLAY=" << display;
  }
}

// One set of platform variables; a null member means unset, "" means set but empty.
struct PlatformEnv {
  const char* qpa;
  const char* display;
  const char* wayland;
};

// Changes the environment for good, unlike ScopedEnv, so it belongs only in child processes that
// exit afterwards.
void SetPlatformEnv(const PlatformEnv& env) {
  const auto set = [](const char* name, const char* value) {
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  };
  set("QT_QPA_PLATFORM", env.qpa);
  set("DISPLAY", env.display);
  set("WAYLAND_DISPLAY", env.wayland);
  // With no platform list, a session type of "wayland" would put wayland ahead of xcb in the
  // candidates and change the expected reasons.
  unsetenv("XDG_SESSION_TYPE");
}

// 0 when EnsureApplication refused without creating anything (and without
// ending the process); the reason goes to standard error for the caller's
// pattern.
int RefusalCode(const PlatformEnv& env) {
  SetPlatformEnv(env);
  const base::Status made = EnsureApplication();
  // EXPECT_EXIT matches its pattern against the child's standard error. The brackets make an empty
  // reason testable: it prints as why=[].
  std::fprintf(stderr, "why=[%s]\n", made.message().c_str());
  return !made && QCoreApplication::instance() == nullptr ? 0 : 1;
}

// Separate from RefusalCode because OnOwnXServer needs the code returned, so that it can take down
// its server before exiting.
[[noreturn]] void RefusedWith(const PlatformEnv& env) { std::exit(RefusalCode(env)); }

// The reasons follow the order of the list, joined by "; ", and repeat each entry as it was
// written: "XCB:foo=1" is handled as xcb but quoted unchanged. Empty entries, as in
// "nosuchplatform;;", add no reason of their own. When no variable names a platform or display,
// the refusal carries an empty message.
TEST(EnsureApplicationTest, APlatformThatCannotStartIsNotStartedAndTheReasonSaysWhy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    PlatformEnv env;
    const char* reason;  // pattern of the reason
  } cases[] = {
      {{"xcb", nullptr, nullptr},
       "why=\\[no Qt platform can start \\(xcb: DISPLAY names no X display\\)\\]"},
      {{"xcb", ":7391", nullptr},
       "why=\\[no Qt platform can start \\(xcb: the X display \":7391\" cannot be used: no X "
       "server accepted"},
      {{"XCB:foo=1", ":7391", nullptr}, "why=\\[no Qt platform can start \\(XCB:foo=1: the X display"},
      {{"wayland;xcb", nullptr, nullptr},
       "why=\\[no Qt platform can start \\(wayland: .*; xcb: DISPLAY names no X display\\)\\]"},
      {{"wayland", nullptr, "wayland-7391"}, "why=\\[no Qt platform can start \\(wayland: "},
      {{"eglfs", nullptr, nullptr},
       "why=\\[no Qt platform can start \\(eglfs: a platform the dialogs do not use"},
      {{"nosuchplatform;;", nullptr, nullptr}, "nosuchplatform: a platform the dialogs do not use"},
      {{nullptr, ":7391", nullptr}, "why=\\[no Qt platform can start \\(xcb: the X display"},
      {{nullptr, nullptr, nullptr}, "why=\\[\\]"},
      {{"", "", ""}, "why=\\[\\]"},
  };
  for (const auto& c : cases) {
    EXPECT_EXIT(RefusedWith(c.env), ::testing::ExitedWithCode(0), c.reason)
        << "QT_QPA_PLATFORM=" << (c.env.qpa ? c.env.qpa : "(unset)")
        << " DISPLAY=" << (c.env.display ? c.env.display : "(unset)");
  }
}

// Empty entries of the list are dropped and arguments stay attached, so ";offscreen:size=1;" gives
// the single entry "offscreen:size=1". Without a list, or with an empty one, xcb is the candidate,
// preceded by wayland when either Wayland variable points to it. A candidate need not be able to
// start: xcb is listed even though the case sets no display.
TEST(PlatformCandidatesTest, FollowTheListOrTheSession) {
  const struct {
    const char* qpa;
    const char* wayland;
    const char* session;
    std::vector<std::string> expected;
  } cases[] = {
      {"xcb", nullptr, nullptr, {"xcb"}},
      {"wayland;xcb", nullptr, nullptr, {"wayland", "xcb"}},
      {";offscreen:size=1;", nullptr, nullptr, {"offscreen:size=1"}},
      {nullptr, nullptr, nullptr, {"xcb"}},
      {"", "wayland-0", nullptr, {"wayland", "xcb"}},
      {nullptr, nullptr, "wayland", {"wayland", "xcb"}},
      {nullptr, nullptr, "x11", {"xcb"}},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.Set("QT_QPA_PLATFORM", c.qpa);
    env.Set("WAYLAND_DISPLAY", c.wayland);
    env.Set("XDG_SESSION_TYPE", c.session);
    EXPECT_EQ(PlatformCandidates(), c.expected) << (c.qpa ? c.qpa : "(unset)");
  }
}

// 0 when EnsureApplication created a QApplication on `platform` and a window
// could be shown on it.
int StartCode(const PlatformEnv& env, const char* platform) {
  // Each failure has its own code, so the child's exit status tells which step failed: 1 for a
  // refusal, 2 for another platform, 3 for a window that was not exposed in time.
  SetPlatformEnv(env);
  if (const base::Status app = EnsureApplication(); !app) {
    std::fprintf(stderr, "refused: %s\n", app.message().c_str());
    return 1;
  }
  if (QGuiApplication::platformName() != QLatin1String(platform)) {
    std::fprintf(stderr, "platform %s\n", qPrintable(QGuiApplication::platformName()));
    return 2;
  }
  // A local object, so it is destroyed before the caller deletes the application or exits.
  QWidget window;
  window.show();
  return QTest::qWaitForWindowExposed(&window) ? 0 : 3;
}

// EXPECT_EXIT needs the statement to end the process; one that merely returned would fail the
// test.
[[noreturn]] void StartsOn(const PlatformEnv& env, const char* platform) {
  std::exit(StartCode(env, platform));
}

TEST(EnsureApplicationTest, StartsOnTheFirstPlatformOfTheListThatCanStart) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // No DISPLAY is set, so xcb is passed over and offscreen, the second entry, is started.
  EXPECT_EXIT(StartsOn({"xcb;offscreen", nullptr, nullptr}, "offscreen"),
              ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(StartsOn({"eglfs;wayland;minimal", nullptr, nullptr}, "minimal"),
              ::testing::ExitedWithCode(0), "");
}

// Writes an X authority file with one MIT-MAGIC-COOKIE-1 entry for this host.
void WriteCookieFile(const std::string& path) {
  // The buffer is zeroed and its last byte is kept out of the call, so the name is terminated even
  // if it is cut short.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  std::ofstream out(path, std::ios::binary);
  // Each field is a two-byte length, high byte first, followed by the bytes themselves: the 18
  // characters of "MIT-MAGIC-COOKIE-1" are preceded by 0 and 18.
  const auto field = [&out](const std::string& bytes) {
    out.put(static_cast<char>(bytes.size() >> 8)).put(static_cast<char>(bytes.size() & 0xff));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  out.put(1).put(0);  // family local (256)
  field(host);
  // This field is the display number. It stays empty because the file is written before the server
  // has started and its display is known. The order of the fields is fixed by the format.
  field("");
  field("MIT-MAGIC-COOKIE-1");
  field("0123456789abcdef");
}

// In a child process: starts an X server of its own (one that wants a cookie
// the client lacks when `locked`), runs `check` with its display, and exits
// with the check's code once the application and the server are gone.
[[noreturn]] void OnOwnXServer(bool locked, const std::function<int(const std::string&)>& check) {
  // Declared outside the block because std::exit does not destroy local objects. Closing the block
  // first runs the destructors of the server and then of the directory, and the code survives for
  // the exit.
  int code = 0;
  {
    // Declared before the server so that it is destroyed after it; the server's authority file
    // lies in this directory.
    tarvo::testing::TempDir dir("tarvo-xvfb");
    std::string auth;
    if (locked) {
      auth = dir.File("server-auth").string();
      WriteCookieFile(auth);
      // Points the client at a file that does not exist, so it cannot find a cookie, neither the
      // server's nor one from the user's own authority file.
      setenv("XAUTHORITY", dir.File("no-such-authority").c_str(), 1);
    }
    tarvo::testing::XvfbServer x(auth);
    code = check(x.display());
    // The application goes before its X server does.
    delete QCoreApplication::instance();
  }
  std::exit(code);
}

// Reaches xcb in three ways: named alone, as the default when no list is set, and as the second
// entry after wayland, for which no display is given.
TEST(EnsureApplicationTest, StartsOnARealXServer) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* qpa;
  } cases[] = {{"xcb"}, {nullptr}, {"wayland;xcb"}};
  for (const auto& c : cases) {
    EXPECT_EXIT(OnOwnXServer(false,
                             [&](const std::string& display) {
                               return StartCode({c.qpa, display.c_str(), nullptr}, "xcb");
                             }),
                ::testing::ExitedWithCode(0), "")
        << "QT_QPA_PLATFORM=" << (c.qpa ? c.qpa : "(unset)");
  }
}

// Qt cannot connect to an X server that wants a cookie the client does not
// have, and would end the process.
TEST(EnsureApplicationTest, AnXServerThatRefusesTheClientIsNotUsed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 0 shows that the refusal left no application behind; the pattern shows that it came
  // from the authorization and not from an unreachable server.
  EXPECT_EXIT(OnOwnXServer(true,
                           [](const std::string& display) {
                             return RefusalCode({"xcb", display.c_str(), nullptr});
                           }),
              ::testing::ExitedWithCode(0), "refused the client's authorization");
}

// The application must be a QApplication, since widgets cannot be created under a plain
// QCoreApplication. The second call has to succeed and leave the same object in place.
TEST(EnsureApplicationTest, CreatesOneApplicationAndKeepsIt) {
  ASSERT_TRUE(EnsureApplication());
  QCoreApplication* first = QCoreApplication::instance();
  ASSERT_NE(qobject_cast<QApplication*>(first), nullptr);
  ASSERT_TRUE(EnsureApplication());
  EXPECT_EQ(QCoreApplication::instance(), first);
}

// Holds copies, so the tests can compare them after the box itself is gone.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
};

// The helper is armed before Show because Show blocks until the box is closed; the action then
// runs from the event loop inside Show. That is also why the lambda may capture the locals by
// reference.
SeenBox ShowAndClose(const std::string& text, base::Icon icon) {
  SeenBox seen;
  bool closed_by_test = false;
  testing::OnNextModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    // Another kind of modal is left for OnNextModal to close after its timeout, and closed_by_test
    // stays false.
    if (box == nullptr) return;
    // Read before the click, which ends the box.
    seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
    closed_by_test = true;
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  });
  QtMessageBoxes().Show(text, icon);
  EXPECT_TRUE(closed_by_test) << "no message box was shown for " << text;
  return seen;
}

// The "ä" checks that the text is decoded as UTF-8. The kExclamation icon maps to Qt's Warning, as
// QMessageBox has no icon of that name.
TEST(QtMessageBoxesTest, ShowsTheTextWithTheIconAnOkButtonAndNoTitle) {
  ASSERT_TRUE(EnsureApplication());
  const struct {
    base::Icon icon;
    QMessageBox::Icon expected;
  } cases[] = {{base::Icon::kCritical, QMessageBox::Critical},
               {base::Icon::kInformation, QMessageBox::Information},
               {base::Icon::kExclamation, QMessageBox::Warning},
               {base::Icon::kNone, QMessageBox::NoIcon}};
  for (const auto& c : cases) {
    SeenBox seen = ShowAndClose("Fail: the table is gone ä", c.icon);
    EXPECT_EQ(seen.text, QString::fromUtf8("Fail: the table is gone ä"));
    EXPECT_EQ(seen.icon, c.expected);
    EXPECT_EQ(seen.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_TRUE(seen.title.isEmpty()) << seen.title.toStdString();
  }
}

// Exit code 0 when a box shown without any display returns at once and
// creates no application.
[[noreturn]] void ShowWithoutDisplay() {
  unsetenv("QT_QPA_PLATFORM");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // A box that waited for an answer here would block the child, as nobody could press its button.
  QtMessageBoxes().Show("nobody sees this", base::Icon::kCritical);
  std::exit(QCoreApplication::instance() == nullptr ? 0 : 1);
}

TEST(QtMessageBoxesTest, WithoutADisplayReturnsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ShowWithoutDisplay(), ::testing::ExitedWithCode(0), "");
}

// A recorder set by a scope must stay current after the install call, or other tests would lose
// the messages they record. With a scope that overrides nothing, the Qt boxes are the current
// ones.
TEST(InstallQtMessageBoxesTest, ReplacesOnlyTheDefaultLayer) {
  {
    base::RecordingMessageBoxes recorder;
    base::ScopedEnvironment scope({.message_boxes = &recorder});
    InstallQtMessageBoxes();
    EXPECT_EQ(&base::CurrentMessageBoxes(), &recorder);
  }
  base::ScopedEnvironment scope({});
  InstallQtMessageBoxes();
  EXPECT_NE(dynamic_cast<QtMessageBoxes*>(&base::CurrentMessageBoxes()), nullptr);
}

TEST(QtEventPumpTest, RunsThePendingEvents) {
  QtEventPump pump;
  pump.ProcessPendingEvents();  // no application yet in a fresh process: nothing to do, no crash
  ASSERT_TRUE(EnsureApplication());
  bool ran = false;
  // A zero timer fires only when events are processed, so ran stays false until the pump runs. It
  // is started after EnsureApplication because timers need the application's event dispatcher.
  QTimer::singleShot(0, [&] { ran = true; });
  base::ScopedEnvironment scope({});
  InstallQtEventPump();
  // Goes through the current pump rather than the local one, so the test also covers
  // InstallQtEventPump.
  base::CurrentEventPump().ProcessPendingEvents();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tarvo::ui::dialogs
