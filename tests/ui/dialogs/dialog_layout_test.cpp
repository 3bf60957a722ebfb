// Layout tests of the settings and endpoint dialogs, offscreen: the captions
// of every language of the language box fit their controls (the design
// positions staying wherever they fit), the language list shows every name
// whole, the frames have the form's colour inside, Enter on a focused button
// presses it (and Enter in a box presses nothing), the endpoint grid shows
// every column on a 1280x1024 screen, and at scale factor 2 on that screen
// both dialogs fit it and scroll to every control.
#include "ui/dialogs/settings_dialog.h"

#include "base/environment.h"
#include "base/message_box.h"
#include "base/process_state.h"
#include "store/database.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/dialogs/caption_checks.h"
#include "tests/ui/dialogs/caption_fixture.h"
#include "tests/ui/dialogs/dialog_install.h"
#include "tests/ui/dialogs/modal_helper.h"
#include "ui/dialogs/endpoint_dialog.h"
#include "ui/dialogs/folder_picker.h"
#include "ui/dialogs/form_fit.h"
#include "ui/dialogs/qt_runtime.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tarvo::ui::dialogs {
namespace {

using base::State;
using Shown = base::RecordingMessageBoxes::Shown;

// These are object names, looked up with findChild. A frame renamed in the form has to be renamed
// here too.
const char* const kFrames[] = {"Frame1", "Frame2", "Frame3", "Frame5"};
// Only labels, push buttons and check boxes belong here. CaptionCut answers any other kind of
// widget with a message instead of the empty string, which fails the test.
const char* const kCaptioned[] = {
    "Label1",  "Label2",  "Label5",       "Label3",       "Label4",  "Label9",  "Label14",
    "Label10", "Label11", "Label6",       "Label12",      "Label16", "Label15", "Label8",
    "cmdWSDL", "cmdModify", "cmdExit",    "cmdDir",       "cmdDir2", "chkNeedCheck",
    "chkAutoStart_Service", "chkAttachmentOrURL"};

class DialogLayoutTest : public test::DialogInstallTest {
 protected:
  // The search goes through all levels below the form. It also gives null when the name exists but
  // the widget is not a W, so the type asked for is part of the check.
  template <typename W = QWidget>
  static W* Find(const QWidget& form, const char* name) {
    W* widget = form.findChild<W*>(QString::fromLatin1(name));
    // EXPECT rather than ASSERT: a gtest ASSERT returns without a value, which does not compile in
    // a function that returns a pointer.
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  // Loads the form before showing it, then waits until its window is active. The key tests depend
  // on that wait, since setFocus gives a widget the keyboard focus only while its window is
  // active.
  std::unique_ptr<frmSetting> OpenForm() {
    auto form = std::make_unique<frmSetting>();
    form->Form_Load();
    form->show();
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    return form;
  }

  // Declared before scope_, which holds its address: members are destroyed in reverse order, so
  // the environment ends while the recorder still exists.
  base::RecordingMessageBoxes boxes_;
  base::ScopedEnvironment scope_{{.message_boxes = &boxes_}};
};

TEST_F(DialogLayoutTest, CaptionsOfEveryLanguageFitAndTheDesignStaysWhereTheyFit) {
  // The captions go in before the form opens, so that each language chosen below finds its texts
  // in the local cache.
  ASSERT_TRUE(test::LoadLanguageCaptions());
  auto form = OpenForm();
  auto* language = Find<QComboBox>(*form, "cmbLanguage");
  for (const test::LanguageCaptions& captions : test::kLanguageCaptions) {
    SCOPED_TRACE(captions.language);
    // One form goes through all 13 languages, so a position or width wrongly left over from the
    // previous language shows up in the checks below.
    language->setEditText(QString::fromUtf8(captions.language));
    // Label8 shows term 17, the second text, followed by a colon: "Langue:" for FRENCH. The test
    // stops here on a mismatch, because the checks below would measure captions of another
    // language.
    ASSERT_EQ(Find<QLabel>(*form, "Label8")->text(),
              QString::fromUtf8(captions.texts[1]) + QLatin1Char(':'))
        << "the captions of the language are shown";
    // CaptionCut returns its finding as text, so comparing with the empty string prints the
    // control, the width needed and the width it has when a caption is cut.
    for (const char* name : kCaptioned) EXPECT_EQ(test::CaptionCut(Find(*form, name)), "");
    // Every control inside its frame, none over another.
    for (const char* frame_name : kFrames) {
      QWidget* frame = Find(*form, frame_name);
      // Only direct children have their geometry in the frame's own coordinates. Deeper widgets,
      // such as the line edit inside a combo box, would be compared in the wrong coordinates.
      const QList<QWidget*> children = frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
      for (QWidget* child : children) {
        // A hidden control keeps its geometry but covers nothing on screen, so it is left out here
        // and as the other half of a pair.
        if (child->isHidden()) continue;
        EXPECT_TRUE(frame->rect().contains(child->geometry()))
            << child->objectName().toStdString() << " leaves " << frame_name;
        for (QWidget* other : children) {
          if (other == child || other->isHidden()) continue;
          EXPECT_FALSE(child->geometry().intersects(other->geometry()))
              << child->objectName().toStdString() << " over " << other->objectName().toStdString();
        }
      }
    }
    // A field keeps at least half its design width.
    for (const char* field : {"txtOvertimeDays", "txtInterval", "txtSocket_Server",
                              "txtSocket_Port", "cmbLanguage", "txtSMTPServer", "txtMailUser"}) {
      QWidget* w = Find(*form, field);
      // Doubling the width avoids the rounding of a division. With a design width of 101, a field
      // of 50 fails (100 < 101), while 101 / 2 = 50 would have let it pass.
      EXPECT_GE(w->width() * 2, DesignGeometry(w).width()) << field;
    }
    const std::string language_name = captions.language;
    if (language_name == "ENGLISH" || language_name == "AMERICAN") {
      // The search also returns widgets without the design property, such as those Qt creates
      // inside a control; they are skipped. The language box is skipped because it is widened to
      // its longest name even in English.
      for (QWidget* w : form->findChildren<QWidget*>()) {
        const QVariant design = w->property("tarvoDesignGeometry");
        if (!design.isValid() || w == language) continue;
        EXPECT_EQ(w->geometry(), design.toRect())
            << w->objectName().toStdString() << ": the design where the captions fit";
      }
    }
  }
  EXPECT_EQ(boxes_.shown(), std::vector<Shown>{});
}

TEST_F(DialogLayoutTest, TheLanguageBoxAndItsListShowEveryNameWhole) {
  auto form = OpenForm();
  auto* language = Find<QComboBox>(*form, "cmbLanguage");
  // The longest name in the caption table, 19 characters against 18 for SIMPLIFIED CHINESE, so the
  // width is checked in the hardest case.
  language->setEditText(QStringLiteral("TRADITIONAL CHINESE"));
  EXPECT_GE(language->width(), CaptionWidth(language)) << "the box takes its longest name";
  language->showPopup();
  QAbstractItemView* list = language->view();
  // The list opens in a window of its own. Its cells are measured only once that window is on
  // screen and laid out.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()));
  for (int row = 0; row < language->count(); ++row) {
    const QString name = language->itemText(row);
    const QRect cell = list->visualRect(list->model()->index(row, 0));
    // Two conditions are needed: the cell must be wide enough for the name, and it must end within
    // the viewport, since a wide cell could still run out of view.
    EXPECT_GE(cell.width(), list->fontMetrics().horizontalAdvance(name)) << name.toStdString();
    EXPECT_LE(cell.right(), list->viewport()->width()) << name.toStdString();
  }
  EXPECT_EQ(list->textElideMode(), Qt::ElideNone);
  language->hidePopup();
}

TEST_F(DialogLayoutTest, FrameInsidesHaveTheFormColour) {
  auto form = OpenForm();
  const QColor lavender(219, 226, 253);
  for (const char* name : kFrames) {
    QWidget* frame = Find(*form, name);
    // The picture is in device pixels, while widget coordinates are not. At a ratio of 2, the
    // widget point (10, 10) is read from pixel (20, 20).
    const QImage image = frame->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    // Three pixels on each side are left out, so the border line is not taken for a point of the
    // wrong colour.
    const QRect inside = frame->rect().adjusted(3, 3, -3, -3);
    const QList<QWidget*> children = frame->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    int checked = 0, other = 0;
    for (int y = inside.top(); y <= inside.bottom(); y += 2) {
      for (int x = inside.left(); x <= inside.right(); x += 2) {
        bool covered = false;
        for (QWidget* child : children) {
          // Each visible child is widened by 2 pixels on every side, so that what is drawn right
          // at its edge does not count as frame background.
          if (child->isVisible() && child->geometry().adjusted(-2, -2, 2, 2).contains(x, y))
            covered = true;
        }
        if (covered) continue;
        ++checked;
        if (image.pixelColor(int(x * ratio), int(y * ratio)) != lavender) ++other;
      }
    }
    // Without a minimum number of points, a frame wholly covered by its children would pass with
    // nothing compared.
    EXPECT_GT(checked, 100) << name;
    EXPECT_EQ(other, 0) << name << ": points of another colour inside the frame";
  }
}

TEST_F(DialogLayoutTest, EnterOnAFocusedButtonPressesItAndEnterInABoxPressesNothing) {
  // Enter in a box, or in the language box: no button is pressed.
  {
    // This form lives only in this block; the button cases below start with a fresh one.
    auto form = OpenForm();
    for (const char* name : {"txtSMTPServer", "txtMailPassword", "txtOvertimeDays"}) {
      QWidget* box = Find(*form, name);
      box->setFocus();
      // Return is the key of the main block and Enter that of the keypad. Qt reports them as
      // different keys, so both are tried.
      QTest::keyClick(box, Qt::Key_Return);
      QTest::keyClick(box, Qt::Key_Enter);
    }
    // The language box is editable, so the typing focus belongs to its inner line edit and the key
    // is sent there.
    QLineEdit* language = Find<QComboBox>(*form, "cmbLanguage")->lineEdit();
    language->setFocus();
    QTest::keyClick(language, Qt::Key_Return);
    // The two checks catch different buttons: Exit would close the form, and Save would show its
    // message about the template path.
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(boxes_.shown(), std::vector<Shown>{});
  }
  // Enter on WSDL and "..." opens their dialogs, on Exit the form closes.
  const struct {
    // cmdExit has to stay last, because it closes the form that the other cases use.
    const char* button;
    Qt::Key key;
    bool modal;  // a modal dialog opens (closed by the test)
  } cases[] = {{"cmdWSDL", Qt::Key_Enter, true},
               {"cmdDir", Qt::Key_Return, true},
               {"cmdExit", Qt::Key_Enter, false}};
  auto form = OpenForm();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    boxes_.Clear();
    auto* button = Find<QPushButton>(*form, c.button);
    button->setFocus();
    bool opened = false;
    if (c.modal) {
      // The callback is set up before the key press because the modal dialog opens during the
      // press. It must also be closed there, as `opened` is read as soon as keyClick returns.
      tarvo::testing::OnNextModal(
          [&](QWidget* modal) {
            opened = true;
            modal->close();
          },
          form.get());
    }
    QTest::keyClick(button, c.key);
    if (c.modal) {
      EXPECT_TRUE(opened);
    }
  }
  EXPECT_FALSE(form->isVisible()) << "Enter on Exit closed the form";
  State().gs_Model_Path.clear();
}

TEST_F(DialogLayoutTest, EnterOnSaveRunsTheSave) {
  auto form = OpenForm();
  auto* save = Find<QPushButton>(*form, "cmdModify");
  save->setFocus();
  QTest::keyClick(save, Qt::Key_Return);
  // The fresh installation has no template path, so Save answers with this message. Seeing it
  // proves that the key reached the save code.
  EXPECT_EQ(boxes_.shown(),
            (std::vector<Shown>{{"Please set Template Path!", base::Icon::kInformation}}));
}

// In a child process: a 1280x1024 screen at scale factor 2 (640x512 to the
// dialog). Exit code 0 when the dialog fits the available area and each
// button of the form can be scrolled to and pressed.
[[noreturn]] void OnAScaledScreen() {
  int code = 0;
  // A failure is printed and the run goes on, so stderr lists every failed check, while the exit
  // code keeps the first one. Steps that the rest cannot do without call std::exit directly.
  const auto fail = [&code](int c, const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    if (code == 0) code = c;
  };
  {
    // The block ends before the final std::exit because exit does not destroy local objects.
    // Leaving the block destroys the form, the environment and the temporary folder in that order.
    tarvo::testing::TempDir root("tarvo-scaled");
    // Qt reads the platform and the scale factor when the application is created, so this has to
    // come before EnsureApplication.
    test::UseOffscreenScreen(root.path().string(), 1280, 1024, 2.0);
    if (!EnsureApplication()) std::exit(10);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // 1280 / 2 = 640 and 1024 / 2 = 512. Any other size means the screen settings did not take
    // effect, and the checks below would say nothing about scale 2.
    if (available.width() != 640 || available.height() != 512) {
      std::exit(11);
    }
    // The reset comes first, as PrepareDialogInstall stores the install folder in this state.
    base::ResetState();
    test::PrepareDialogInstall(root);
    base::RecordingMessageBoxes boxes;
    base::ScopedEnvironment scope({.message_boxes = &boxes});
    store::fOpen_DB();
    frmSetting form;
    form.Form_Load();
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) std::exit(12);
    // frameGeometry includes the window's title bar and border, which have to fit the screen as
    // well.
    if (!available.contains(form.frameGeometry())) {
      const QRect g = form.frameGeometry();
      fail(13, "the dialog leaves the screen: " + std::to_string(g.x()) + "," +
                   std::to_string(g.y()) + " " + std::to_string(g.width()) + "x" +
                   std::to_string(g.height()));
    }
    auto* scroll = form.findChild<QScrollArea*>();
    if (scroll == nullptr) std::exit(14);
    for (const char* name : {"cmdWSDL", "cmdModify", "cmdExit", "cmdDir", "txtSocket_Port",
                             "chkAutoStart_Service"}) {
      auto* widget = form.findChild<QWidget*>(QString::fromLatin1(name));
      scroll->ensureWidgetVisible(widget, 0, 0);
      // The widget's rectangle in viewport coordinates, taken after scrolling. It must lie wholly
      // inside the viewport, so a control that is only partly visible counts as not reached.
      const QRect shown(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
      if (!scroll->viewport()->rect().contains(shown)) fail(15, std::string(name) + " cannot be reached");
    }
    auto* save = form.findChild<QPushButton*>(QStringLiteral("cmdModify"));
    scroll->ensureWidgetVisible(save, 0, 0);
    QTest::mouseClick(save, Qt::LeftButton);
    if (boxes.shown() !=
        std::vector<Shown>{{"Please set Template Path!", base::Icon::kInformation}}) {
      fail(16, "Save did not run");
    }
    // Exit is clicked last, since it closes the form that the steps above need.
    auto* exit_button = form.findChild<QPushButton*>(QStringLiteral("cmdExit"));
    scroll->ensureWidgetVisible(exit_button, 0, 0);
    QTest::mouseClick(exit_button, Qt::LeftButton);
    if (form.isVisible()) fail(17, "Exit did not close the dialog");
    store::CloseDB();
  }
  std::exit(code);
}

TEST(SettingScaledScreenTest, AtScaleFactorTwoOnA1280x1024ScreenTheDialogFitsAndScrolls) {
  // The threadsafe style starts the test program again for the child instead of only forking it.
  // The child therefore has no QApplication from earlier tests and can still choose its own
  // screen.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(OnAScaledScreen(), ::testing::ExitedWithCode(0), "");
}

// --- Endpoint list dialog ------------------------------------------------------------

TEST_F(DialogLayoutTest, EndpointGridButtonsFitTheCaptionsOfEveryLanguage) {
  ASSERT_TRUE(test::LoadLanguageCaptions());
  for (const test::LanguageCaptions& captions : test::kLanguageCaptions) {
    SCOPED_TRACE(captions.language);
    // The language is set before the dialog is built, and each language gets a new dialog, so the
    // captions are those of the current language from the start.
    State().gs_Terms_Char_Set = captions.language;
    EndpointDialog dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTableWidget* grid = dialog.grid();
    for (int column : {kRevertColumn, kRefreshColumn, kClearColumn}) {
      QWidget* cell = grid->cellWidget(0, column);
      ASSERT_NE(cell, nullptr);
      // CaptionCut names the control by its object name, so the cell button gets one that tells
      // the column in a failure message.
      cell->setObjectName(QStringLiteral("column %1").arg(column));
      EXPECT_EQ(test::CaptionCut(cell), "");
    }
    // Index 21 is term 131, "Effacer" in FRENCH. This shows that the widths were measured with the
    // captions of the right language.
    EXPECT_EQ(qobject_cast<QPushButton*>(grid->cellWidget(0, kClearColumn))->text(),
              QString::fromUtf8(captions.texts[21]));
    EXPECT_EQ(test::CaptionCut(dialog.saveButton()), "");
    EXPECT_EQ(test::CaptionCut(dialog.exitButton()), "");
  }
  EXPECT_EQ(boxes_.shown(), std::vector<Shown>{});
}

TEST_F(DialogLayoutTest, EnterOnAFocusedEndpointButtonPressesIt) {
  EndpointDialog dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
  // The grid counts rows from 0, while CellText is asked for row 3 to read the same line.
  auto* revert = qobject_cast<QPushButton*>(dialog.grid()->cellWidget(2, kRevertColumn));
  ASSERT_NE(revert, nullptr);
  revert->setFocus();
  QTest::keyClick(revert, Qt::Key_Return);
  EXPECT_EQ(dialog.CellText(3, kWsdlColumn).toStdString(), kDefaultEndpoint);
  // Clear comes after Revert has filled the cell; on a cell that was already empty, the check
  // below would prove nothing.
  auto* clear = qobject_cast<QPushButton*>(dialog.grid()->cellWidget(2, kClearColumn));
  clear->setFocus();
  QTest::keyClick(clear, Qt::Key_Enter);
  EXPECT_EQ(dialog.CellText(3, kWsdlColumn).toStdString(), "");
  dialog.exitButton()->setFocus();
  QTest::keyClick(dialog.exitButton(), Qt::Key_Return);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(boxes_.shown(), std::vector<Shown>{});
}

// In a child process on a 1280x1024 screen at `scale`, the endpoint dialog in
// French. Exit code 0 when it fits the screen and each column can be seen:
// all at once at scale 1, by scrolling the grid at scale 2.
[[noreturn]] void EndpointsOnAScreen(double scale) {
  // Here a later failure replaces the code of an earlier one, so the messages on stderr tell more
  // than the exit code.
  int code = 0;
  {
    tarvo::testing::TempDir root("tarvo-endpoints");
    test::UseOffscreenScreen(root.path().string(), 1280, 1024, scale);
    if (!EnsureApplication()) std::exit(10);
    base::ResetState();
    test::PrepareDialogInstall(root);
    base::RecordingMessageBoxes boxes;
    base::ScopedEnvironment scope({.message_boxes = &boxes});
    store::fOpen_DB();
    if (!test::LoadLanguageCaptions()) std::exit(11);
    State().gs_Terms_Char_Set = "FRENCH";
    {
      // The dialog has a block of its own, so it is gone before CloseDB runs.
      EndpointDialog dialog;
      dialog.show();
      if (!QTest::qWaitForWindowExposed(&dialog)) std::exit(12);
      const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
      if (!available.contains(dialog.frameGeometry())) {
        std::fprintf(stderr, "the dialog leaves the screen\n");
        code = 13;
      }
      QTableWidget* grid = dialog.grid();
      // A scroll bar with a maximum of 0 has nowhere to go, which means that all columns fit the
      // viewport.
      const bool all_at_once = grid->horizontalScrollBar()->maximum() == 0;
      // The check works both ways: scale 1 must not need scrolling, and scale 2, with 640 pixels
      // of width, must. The exact comparison holds because the callers pass the literals 1.0 and
      // 2.0.
      if (all_at_once != (scale == 1.0)) {
        std::fprintf(stderr, "columns all at once: %d\n", all_at_once);
        code = 14;
      }
      for (int column = 0; column < kEndpointColumnCount; ++column) {
        const QModelIndex index = grid->model()->index(0, column);
        grid->scrollTo(index);
        // The cell of the first row stands for its column and must be wholly visible after
        // scrollTo, so a column wider than the viewport fails too.
        if (!grid->viewport()->rect().contains(grid->visualRect(index))) {
          std::fprintf(stderr, "column %d cannot be seen\n", column);
          code = 15;
        }
      }
      if (!boxes.shown().empty()) code = 16;
    }
    store::CloseDB();
  }
  std::exit(code);
}

TEST(EndpointScreenTest, OnA1280x1024ScreenEveryColumnIsShown) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndpointsOnAScreen(1.0), ::testing::ExitedWithCode(0), "");
}

// The counterpart of the test above: the same child at scale 2 passes only if the grid has to
// scroll and each column can still be brought into view.
TEST(EndpointScreenTest, AtScaleFactorTwoTheDialogFitsAndTheGridScrolls) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndpointsOnAScreen(2.0), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarvo::ui::dialogs
