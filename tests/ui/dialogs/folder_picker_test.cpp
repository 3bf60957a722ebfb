// Tests of the folder picker, driving the real (non-native) Qt file dialog.
#include "ui/dialogs/folder_picker.h"

#include "base/environment.h"
#include "base/message_box.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/dialogs/modal_helper.h"
#include "ui/dialogs/qt_runtime.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

namespace tarvo::ui::dialogs {
namespace {

class FolderPickerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(EnsureApplication()); }
  void TearDown() override { FolderPicker::Instance().SetOptionsForTesting({}); }

  // Runs the picker in `folder`; `operate` works the dialog while it is shown.
  // Returns sDir. Fails the test when no dialog appears.
  std::string Pick(const std::string& folder, const std::function<void(QFileDialog*)>& operate) {
    FolderPicker::Instance().SetOptionsForTesting({true, QString::fromStdString(folder)});
    bool seen = false;
    testing::OnNextModal([&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      if (dialog == nullptr) {
        modal->close();
        return;
      }
      seen = true;
      proposed_ = NameEdit(dialog)->text().toStdString();
      title_ = dialog->windowTitle().toStdString();
      operate(dialog);
    });
    FolderPicker::Instance().CommandButton3_Click();
    EXPECT_TRUE(seen) << "no file dialog was shown";
    return FolderPicker::Instance().sDir();
  }

  static QLineEdit* NameEdit(QFileDialog* dialog) {
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    EXPECT_NE(edit, nullptr);
    return edit;
  }
  // Types a new file name and confirms it with the Open button.
  static void Confirm(QFileDialog* dialog, const QString& name) {
    WaitForFolderRead(dialog);
    QLineEdit* edit = NameEdit(dialog);
    // Typing goes to the focused name box of the active dialog, as for an operator.
    dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog));
    edit->setFocus();
    edit->clear();
    QTest::keyClicks(edit, name);
    // The name completer may have opened its list over the dialog.
    if (edit->completer() != nullptr && edit->completer()->popup() != nullptr)
      edit->completer()->popup()->hide();
    ConfirmProposed(dialog);
  }
  // Waits until the dialog lists the files of its folder, as an operator would
  // before typing a name to pick.
  static void WaitForFolderRead(QFileDialog* dialog) {
    auto* model = dialog->findChild<QFileSystemModel*>();
    ASSERT_NE(model, nullptr);
    const QString folder = dialog->directory().absolutePath();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rowCount(model->index(folder)) > 0; }, 5000));
  }
  static void ConfirmProposed(QFileDialog* dialog) {
    auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(box, nullptr);
    QPushButton* open = box->button(QDialogButtonBox::Open);
    // The button comes on once the dialog has read the folder, as for an operator.
    ASSERT_TRUE(QTest::qWaitFor([open] { return open->isEnabled(); }, 5000));
    QTest::mouseClick(open, Qt::LeftButton);
  }
  static void Cancel(QFileDialog* dialog) {
    auto* box = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(box, nullptr);
    QTest::mouseClick(box->button(QDialogButtonBox::Cancel), Qt::LeftButton);
  }

  testing::TempDir dir_{"tarvo-picker"};
  base::RecordingMessageBoxes boxes_;
  base::ScopedEnvironment scope_{{.message_boxes = &boxes_}};
  std::string proposed_;
  std::string title_;
};

TEST_F(FolderPickerTest, TheConfirmedPathGivesItsFolderWithTheTrailingSlash) {
  const std::string folder = dir_.path().string();
  std::ofstream(dir_.File("a.xlt")) << "template";
  const struct {
    const char* name;
    std::string start;
    std::function<void(QFileDialog*)> operate;
    std::string expected;
  } cases[] = {
      {"the proposed name", folder, ConfirmProposed, folder + "/"},
      {"an existing file", folder, [](QFileDialog* d) { Confirm(d, "a.xlt"); }, folder + "/"},
      {"a full path given from another folder", "/",
       [&](QFileDialog* d) {
         NameEdit(d)->setText(QString::fromStdString(folder + "/new.xls"));
         ConfirmProposed(d);
       },
       folder + "/"},
      {"the proposed name in the root folder", "/", ConfirmProposed, "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Pick(c.start, c.operate), c.expected) << c.name;
    EXPECT_EQ(proposed_, "dir") << c.name;
  }
  EXPECT_TRUE(boxes_.shown().empty());
}

TEST_F(FolderPickerTest, CancelGivesTheEmptyStringWithoutAMessageAndTheNextRunProposesDirAgain) {
  const std::string folder = dir_.path().string();
  ASSERT_EQ(Pick(folder, ConfirmProposed), folder + "/");
  EXPECT_EQ(Pick(folder,
                 [](QFileDialog* d) {
                   NameEdit(d)->setText("typed.txt");
                   Cancel(d);
                 }),
            "");
  EXPECT_TRUE(boxes_.shown().empty());
  // The cancelled run's typing is gone: the proposal is "dir" again.
  EXPECT_EQ(Pick(folder, [](QFileDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }), "");
  EXPECT_EQ(proposed_, "dir");
  EXPECT_TRUE(boxes_.shown().empty());
}

TEST_F(FolderPickerTest, SetsNoTitleOfItsOwn) {
  Pick(dir_.path().string(), ConfirmProposed);
  // The dialog keeps the toolkit's own title for an open dialog.
  QFileDialog plain;
  plain.setAcceptMode(QFileDialog::AcceptOpen);
  plain.setOption(QFileDialog::DontUseNativeDialog, true);
  EXPECT_EQ(title_, plain.windowTitle().toStdString());
}

// Exit code 0 when the picker, run without any display, shows its critical
// message and keeps the empty string.
[[noreturn]] void RunPickerWithoutDisplay() {
  unsetenv("QT_QPA_PLATFORM");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  base::RecordingMessageBoxes boxes;
  base::ScopedEnvironment scope({.message_boxes = &boxes});
  FolderPicker::Instance().CommandButton3_Click();
  const base::RecordingMessageBoxes::Shown expected{
      "The file dialog cannot be shown: no display is available to this process",
      base::Icon::kCritical};
  const bool ok = FolderPicker::Instance().sDir().empty() && boxes.shown().size() == 1 &&
                  boxes.shown()[0] == expected && QCoreApplication::instance() == nullptr;
  std::exit(ok ? 0 : 1);
}

TEST(FolderPickerWithoutDisplayTest, ShowsTheFailureAndGivesTheEmptyString) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RunPickerWithoutDisplay(), ::testing::ExitedWithCode(0), "");
}

TEST(FolderOfPathTest, KeepsEverythingUpToTheLastSlash) {
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {{"/srv/reports/dir", "/srv/reports/"},
               {"/srv/reports/", "/srv/reports/"},
               {"/dir", "/"},
               {"dir", ""},
               {"", ""},
               {"/srv/a b/c.d/e", "/srv/a b/c.d/"}};
  for (const auto& c : cases) EXPECT_EQ(FolderOfPath(c.path), c.folder) << c.path;
}

}  // namespace
}  // namespace tarvo::ui::dialogs
