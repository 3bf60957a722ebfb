// Tests of the shared Qt pieces: display detection, the application on
// demand, real message boxes and the event pump.
#include "ui/dialogs/qt_runtime.h"

#include "base/environment.h"
#include "tests/ui/dialogs/modal_helper.h"
#include "ui/dialogs/qt_event_pump.h"
#include "ui/dialogs/qt_message_boxes.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tarvo::ui::dialogs {
namespace {

// Sets or unsets environment variables for the scope, restoring them after.
class ScopedEnv {
 public:
  void Set(const char* name, const char* value) {
    Remember(name);
    if (value == nullptr) {
      unsetenv(name);
    } else {
      setenv(name, value, 1);
    }
  }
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
  void Remember(const char* name) {
    for (auto& entry : saved_) {
      if (entry.first == name) return;
    }
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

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
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        unsetenv("QT_QPA_PLATFORM");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        bool made = EnsureApplication();
        std::exit(!made && QCoreApplication::instance() == nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(EnsureApplicationTest, ADisplayNobodyAnswersOnCreatesNothingAndDoesNotEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* display : {":7391", "unix:7391.0", "127.0.0.1:7391"}) {
    EXPECT_EXIT(
        {
          unsetenv("QT_QPA_PLATFORM");
          unsetenv("WAYLAND_DISPLAY");
          setenv("DISPLAY", display, 1);
          bool made = EnsureApplication();
          std::exit(!made && QCoreApplication::instance() == nullptr ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "DISPLAY=" << display;
  }
}

TEST(EnsureApplicationTest, CreatesOneApplicationAndKeepsIt) {
  ASSERT_TRUE(EnsureApplication());
  QCoreApplication* first = QCoreApplication::instance();
  ASSERT_NE(qobject_cast<QApplication*>(first), nullptr);
  ASSERT_TRUE(EnsureApplication());
  EXPECT_EQ(QCoreApplication::instance(), first);
}

struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
};

SeenBox ShowAndClose(const std::string& text, Icon icon) {
  SeenBox seen;
  bool closed_by_test = false;
  testing::OnNextModal([&](QWidget* modal) {
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) return;
    seen = {box->windowTitle(), box->text(), box->icon(), box->standardButtons()};
    closed_by_test = true;
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  });
  QtMessageBoxes().Show(text, icon);
  EXPECT_TRUE(closed_by_test) << "no message box was shown for " << text;
  return seen;
}

TEST(QtMessageBoxesTest, ShowsTheTextWithTheIconAnOkButtonAndNoTitle) {
  ASSERT_TRUE(EnsureApplication());
  const struct {
    Icon icon;
    QMessageBox::Icon expected;
  } cases[] = {{Icon::kCritical, QMessageBox::Critical},
               {Icon::kInformation, QMessageBox::Information},
               {Icon::kExclamation, QMessageBox::Warning},
               {Icon::kNone, QMessageBox::NoIcon}};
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
  QtMessageBoxes().Show("nobody sees this", Icon::kCritical);
  std::exit(QCoreApplication::instance() == nullptr ? 0 : 1);
}

TEST(QtMessageBoxesTest, WithoutADisplayReturnsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ShowWithoutDisplay(), ::testing::ExitedWithCode(0), "");
}

TEST(InstallQtMessageBoxesTest, ReplacesOnlyTheDefaultLayer) {
  {
    RecordingMessageBoxes recorder;
    base::ScopedEnvironment scope({.message_boxes = &recorder});
    InstallQtMessageBoxes();
    EXPECT_EQ(&CurrentMessageBoxes(), &recorder);
  }
  base::ScopedEnvironment scope({});
  InstallQtMessageBoxes();
  EXPECT_NE(dynamic_cast<QtMessageBoxes*>(&CurrentMessageBoxes()), nullptr);
}

TEST(QtEventPumpTest, RunsThePendingEvents) {
  QtEventPump pump;
  pump.ProcessPendingEvents();  // no application yet in a fresh process: nothing to do, no crash
  ASSERT_TRUE(EnsureApplication());
  bool ran = false;
  QTimer::singleShot(0, [&] { ran = true; });
  base::ScopedEnvironment scope({});
  InstallQtEventPump();
  store::CurrentEventPump().ProcessPendingEvents();
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace tarvo::ui::dialogs
