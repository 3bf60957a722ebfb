// Tests of the endpoint list dialog: real widgets offscreen, a fresh install
// folder with the model database, the message-box recorder, and the real
// report service for the charset list and the socket settings.
#include "ui/dialogs/endpoint_dialog.h"

#include "base/environment.h"
#include "base/event_pump.h"
#include "base/message_box.h"
#include "base/process_state.h"
#include "store/database.h"
#include "store/settings.h"
#include "tarvo/clsws_zuRPT_OC4J.h"
#include "tests/support/report_service.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/dialogs/dialog_install.h"
#include "tests/ui/dialogs/modal_helper.h"
#include "tests/ui/dialogs/progress_helper.h"
#include "tests/webservice/recording_server.h"
#include "ui/dialogs/dialog_text.h"
#include "ui/dialogs/qt_runtime.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QProgressDialog>
#include <QTest>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::ui {
// Writes the icon as its integer value, so two boxes with the same text but different icons print
// differently.
void PrintTo(const base::RecordingMessageBoxes::Shown& shown, std::ostream* out) {
  *out << "{\"" << shown.text << "\", icon " << static_cast<int>(shown.icon) << "}";
}
}  // namespace tarvo::ui

// The macros open the namespace Qt was configured with, or nothing when it has none, so this
// overload sits beside QString. Argument-dependent lookup from inside GoogleTest finds it there.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace tarvo::ui::dialogs {
namespace {

using base::State;
using Shown = base::RecordingMessageBoxes::Shown;

// One stored endpoint row, as read back from Excel_WSDL.
struct Stored {
  // The values are kept as text, PK_NO included. StoredRows writes "<null>" for a database NULL,
  // so a NULL and an empty string compare as different.
  std::string pk_no, wsdl, char_set;
  friend bool operator==(const Stored&, const Stored&) = default;
  // Lets GoogleTest print whole rows when a comparison of StoredRows fails.
  friend std::ostream& operator<<(std::ostream& out, const Stored& s) {
    return out << "{" << s.pk_no << ", " << s.wsdl << ", " << s.char_set << "}";
  }
};

// Each test gets its own install folder, database and process state. The tests act on the form
// through real mouse and key events, then compare four places: the grid, Excel_WSDL, the process
// state and the recorded boxes. Tests with a running service also read what arrived in its
// database.
class EndpointDialogTest : public ::testing::Test {
 protected:
  // ResetState has to come before the socket values, or it would wipe them. A fatal failure here
  // makes GoogleTest skip the test body, while TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(EnsureApplication());
    base::ResetState();
    folder_ = test::PrepareDialogInstall(root_);
    // Server and port are the values that the tests later look for in the service as
    // MAIL_SOCKET_SERVER and MAIL_SOCKET_PORT.
    State().gs_Socket_Server = "192.0.2.7";
    State().gs_Socket_Port = "4455";
    ASSERT_TRUE(store::fOpen_DB());
  }

  void TearDown() override {
    // The client goes first, while the services it may be connected to are still running; they
    // stop later, when the fixture object is destroyed.
    State().go_WebService.reset();
    store::CloseDB();
    base::ResetState();
  }

  // A running report service that lives until after TearDown, so the client's
  // open connection is gone before the service is stopped.
  testing::ReportServiceProcess& StartService(testing::ReportServiceOptions options = {}) {
    // Holding each process by unique_ptr keeps the returned reference valid when a second
    // StartService makes the vector grow.
    services_.push_back(std::make_unique<testing::ReportServiceProcess>(std::move(options)));
    return *services_.back();
  }

  // Sets the password and the client but no endpoint: gs_WSDL comes from loading or saving the
  // list, or from the test itself. A test may change gs_Service_Password after this call and
  // expect the new value to be used.
  void UseService(const testing::ReportServiceProcess& service) {
    State().gs_Service_Password = service.password();
    State().go_WebService = std::make_shared<clsws_zuRPT_OC4J>();
  }

  // ASSERT_TRUE leaves just this helper, not the calling test, so after a rejected statement the
  // test is marked failed but carries on. The same holds for the other void helpers here.
  static void Exec(const std::string& sql) { ASSERT_TRUE(store::fExecute_SQL(sql)) << sql; }

  // Reads the table straight from the database, past the grid, so it shows what was really stored.
  // A failed query is recorded as a test failure and yields an empty list, so callers never touch
  // a missing result.
  static std::vector<Stored> StoredRows() {
    std::vector<Stored> out;
    auto rows = store::QueryRows("select PK_NO, WSDL, CHAR_SET from Excel_WSDL order by PK_NO");
    EXPECT_TRUE(rows.ok());
    if (!rows) return out;
    for (const auto& r : rows->rows)
      out.push_back({r[0].value_or("<null>"), r[1].value_or("<null>"), r[2].value_or("<null>")});
    return out;
  }

  // The form, loaded, shown (not modally) and active so typing reaches it.
  std::unique_ptr<EndpointDialog> Open() {
    // The constructor already loads the grid; showing adds the active window that the key events
    // need. The wait uses EXPECT because ASSERT cannot be used in a function that returns a value.
    auto form = std::make_unique<EndpointDialog>();
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    return form;
  }

  // Double-clicks the WSDL cell of grid row `row` and types `text` over it,
  // then confirms it with Return unless `confirm` is false (the editor stays open).
  static void TypeWsdl(EndpointDialog& form, int row, const QString& text, bool confirm = true) {
    // `row` counts from 1, as CellText does, while the table widget counts from 0; hence row - 1
    // in this and the next helpers.
    QTableWidget* grid = form.grid();
    QTableWidgetItem* item = grid->item(row - 1, kWsdlColumn);
    ASSERT_NE(item, nullptr);
    // visualItemRect gives viewport coordinates, so a row scrolled out of sight would put the
    // click outside the visible area.
    grid->scrollToItem(item);
    const QPoint centre = grid->visualItemRect(item).center();
    // The single click makes this cell the pressed and current one before the double click that
    // opens the editor.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, centre);
    QLineEdit* editor = nullptr;
    // Cell editors are direct children of the viewport. The line edits of the charset lists sit
    // one level deeper, inside their combo boxes, so the direct-children search leaves them out.
    // The visibility and position checks pass over an editor that belongs to another cell.
    for (auto* line : grid->viewport()->findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly)) {
      if (line->isVisible() &&
          grid->indexAt(line->geometry().center()) == grid->indexFromItem(item))
        editor = line;
    }
    ASSERT_NE(editor, nullptr) << "no cell editor opened in row " << row;
    // With everything selected, the first typed character replaces the old text instead of being
    // added to it.
    editor->selectAll();
    QTest::keyClicks(editor, text);
    if (!confirm) return;
    QTest::keyClick(editor, Qt::Key_Return);
    // The view takes the editor's text in a queued call.
    const QString expected = text.left(kEndpointCellMaxLength);
    // Polls for up to 5 seconds until the cell holds the text, cut to the cell limit: 520 typed
    // characters are awaited as their first 500. Going on without the wait could read the old
    // value.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.CellText(row, kWsdlColumn) == expected; }, 5000))
        << "row " << row << " holds " << form.CellText(row, kWsdlColumn).toStdString();
  }

  // Null when the cell holds no combo box, so callers check before using it.
  static QComboBox* Charset(EndpointDialog& form, int row) {
    return qobject_cast<QComboBox*>(form.grid()->cellWidget(row - 1, kCharsetColumn));
  }

  // Needs neither a Return key nor a wait, unlike TypeWsdl: the text goes into the line edit of a
  // permanent cell widget, and tests read it through CellText right afterwards.
  static void TypeCharset(EndpointDialog& form, int row, const QString& text) {
    QComboBox* combo = Charset(form, row);
    ASSERT_NE(combo, nullptr);
    form.grid()->scrollTo(form.grid()->model()->index(row - 1, kCharsetColumn));
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), text);
  }

  // Works for the Revert, Refresh and Clear columns, whose cells hold push buttons; any other
  // column fails the assertion. A Refresh click can block until the service call ends or is
  // cancelled.
  static void ClickCell(EndpointDialog& form, int row, EndpointColumn column) {
    auto* button = qobject_cast<QPushButton*>(form.grid()->cellWidget(row - 1, column));
    ASSERT_NE(button, nullptr) << "no button in row " << row << " column " << column;
    form.grid()->scrollTo(form.grid()->model()->index(row - 1, column));
    QTest::mouseClick(button, Qt::LeftButton);
  }

  // Asks the service's own database, so it proves that a setting really arrived there. Tests take
  // an empty result as a sign that nothing was published.
  static std::string ServiceSetting(const testing::ReportServiceProcess& service,
                                    const std::string& code) {
    return service.QueryValue("select SET_VALUE from Excel_Service_Setting where SET_CODE = '" +
                              code + "'");
  }

  // Declared first and therefore destroyed last, after the temporary folder and the recorder. By
  // then TearDown has already dropped the client.
  std::vector<std::unique_ptr<testing::ReportServiceProcess>> services_;
  testing::TempDir root_{"tarvo-endpoints"};
  std::string folder_;
  base::RecordingMessageBoxes boxes_;
  // Has to stay below boxes_: it holds a pointer to it, and members are destroyed in reverse
  // order, so the environment is restored before the recorder goes away.
  base::ScopedEnvironment scope_{{.message_boxes = &boxes_}};
};

// Notes each box in `steps` ("box: <text>") and passes it on to `next`.
class StepRecorder : public base::MessageBoxes {
 public:
  StepRecorder(std::vector<std::string>& steps, base::MessageBoxes& next)
      : steps_(steps), next_(next) {}
  void Show(const std::string& text, base::Icon icon) override {
    // The note is taken before the box is passed on. As the same vector also receives traced SQL,
    // its order shows whether a statement ran before or after the box.
    steps_.push_back("box: " + text);
    next_.Show(text, icon);
  }

 private:
  // Both references are borrowed; the vector and the next recorder must outlive this object.
  std::vector<std::string>& steps_;
  base::MessageBoxes& next_;
};

// Turns kLanguages into the list type that CharsetItems returns. The hanging refresh test checks
// the same list by the literal 13, so a change in the number of languages needs a change there
// too.
QStringList DefaultCharsets() {
  QStringList list;
  for (const char* name : kLanguages) list << name;
  return list;
}

// The numbers 2 and 5 leave gaps on purpose: the rows must land in grid rows 1 and 2, in PK_NO
// order, and not at positions 2 and 5.
TEST_F(EndpointDialogTest, LoadShowsTheTableInTheGridAndMakesTheFirstEndpointCurrent) {
  Exec(
      "insert into Excel_WSDL (PK_NO, WSDL, CHAR_SET) values (2, 'http://a.example/ws', 'FRENCH')");
  Exec(
      "insert into Excel_WSDL (PK_NO, WSDL, CHAR_SET) values (5, 'http://b.example/ws?x=''q''', "
      "'ENGLISH')");
  auto form = Open();

  EXPECT_EQ(form->windowTitle(), "WSDL");
  EXPECT_FALSE(form->windowIcon().isNull());
  QTableWidget* grid = form->grid();
  ASSERT_EQ(grid->rowCount(), kEndpointRows);
  ASSERT_EQ(grid->columnCount(), kEndpointColumnCount);
  const char* headers[] = {"PK_NO", "WSDL", "", "Charset", "", ""};
  for (int c = 0; c < kEndpointColumnCount; ++c) {
    EXPECT_EQ(grid->horizontalHeaderItem(c)->text().toStdString(), headers[c]) << "column " << c;
  }
  // Row 3 is the first one without data and row 100 the last of the grid, so both ends of the
  // empty part are checked. In the second endpoint the doubled quotes of the SQL literal must come
  // back as single ones.
  const struct {
    int row;
    const char* pk_no;
    const char* wsdl;
    const char* charset;
  } expected[] = {{1, "2", "http://a.example/ws", "FRENCH"},
                  {2, "5", "http://b.example/ws?x='q'", "ENGLISH"},
                  {3, "", "", ""},
                  {100, "", "", ""}};
  for (const auto& e : expected) {
    EXPECT_EQ(form->CellText(e.row, kPkNoColumn).toStdString(), e.pk_no) << "row " << e.row;
    EXPECT_EQ(form->CellText(e.row, kWsdlColumn).toStdString(), e.wsdl) << "row " << e.row;
    EXPECT_EQ(form->CellText(e.row, kCharsetColumn).toStdString(), e.charset) << "row " << e.row;
    // For the button columns CellText gives the caption of the button.
    EXPECT_EQ(form->CellText(e.row, kRevertColumn), "Revert");
    EXPECT_EQ(form->CellText(e.row, kRefreshColumn), "Refresh");
    EXPECT_EQ(form->CellText(e.row, kClearColumn), "Clear");
    EXPECT_EQ(form->CharsetItems(e.row), DefaultCharsets()) << "row " << e.row;
    EXPECT_FALSE(grid->item(e.row - 1, kPkNoColumn)->flags() & Qt::ItemIsEditable);
    EXPECT_TRUE(grid->item(e.row - 1, kWsdlColumn)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(grid->rowHeight(e.row - 1), 20);
  }
  EXPECT_EQ(form->saveButton()->text(), "Save");
  EXPECT_EQ(form->exitButton()->text(), "Exit");
  // Loading also has an effect outside the form: the first endpoint goes into the process state
  // and into the stored WSDL setting.
  EXPECT_EQ(State().gs_WSDL, "http://a.example/ws");
  EXPECT_EQ(store::fRead_Setting("WSDL"), "http://a.example/ws");
  EXPECT_TRUE(boxes_.shown().empty());
}

// Gives a French text to each term number the dialog uses and selects that language before the
// form is opened. The accented text is compared as UTF-8, and rows 1 and 100 stand for the whole
// button columns.
TEST_F(EndpointDialogTest, CaptionsComeFromTheTermsOfTheCaptionLanguage) {
  const struct {
    int term;
    const char* text;
  } terms[] = {{104, "Enregistrer"}, {108, "Quitter"},   {45, "Rétablir"},
               {17, "Langue"},       {43, "Actualiser"}, {131, "Effacer"}};
  for (const auto& t : terms) {
    Exec("insert into Excel_Terms (Char_Set, Terms_NO, Terms_Name) values ('FRENCH', " +
         std::to_string(t.term) + ", '" + t.text + "')");
  }
  State().gs_Terms_Char_Set = "FRENCH";
  auto form = Open();
  EXPECT_EQ(form->saveButton()->text().toStdString(), "Enregistrer");
  EXPECT_EQ(form->exitButton()->text().toStdString(), "Quitter");
  EXPECT_EQ(form->grid()->horizontalHeaderItem(kCharsetColumn)->text().toStdString(), "Langue");
  for (int row : {1, 100}) {
    EXPECT_EQ(form->CellText(row, kRevertColumn).toStdString(), "Rétablir");
    EXPECT_EQ(form->CellText(row, kRefreshColumn).toStdString(), "Actualiser");
    EXPECT_EQ(form->CellText(row, kClearColumn).toStdString(), "Effacer");
  }
}

TEST_F(EndpointDialogTest, AnEmptyTableLeavesTheCurrentEndpointAndTheSettingAsTheyWere) {
  // State and setting get different values, so copying one over the other would be noticed as well
  // as clearing them.
  State().gs_WSDL = "http://current.example/ws";
  ASSERT_TRUE(store::fSave_Setting("WSDL", "http://stored.example/ws"));
  auto form = Open();
  EXPECT_EQ(form->CellText(1, kWsdlColumn), "");
  EXPECT_EQ(State().gs_WSDL, "http://current.example/ws");
  EXPECT_EQ(store::fRead_Setting("WSDL"), "http://stored.example/ws");
  EXPECT_TRUE(boxes_.shown().empty());
}

// Two ways a load can go wrong: bad data leaves the WSDL cell empty, while a missing icon still
// leaves a filled grid. Both end in one critical box.
TEST_F(EndpointDialogTest, LoadFailuresAreShownWithTheCriticalIcon) {
  const struct {
    const char* name;
    const char* seed;
    bool remove_icon;
    std::vector<Shown> expected;
    const char* first_wsdl;
  } cases[] = {
      {"a null WSDL",
       "insert into Excel_WSDL (PK_NO, WSDL, CHAR_SET) values (1, null, 'ENGLISH')",
       false,
       {{"Row 1 of Excel_WSDL holds no WSDL value", base::Icon::kCritical}},
       ""},
      {"the icon file missing",
       "insert into Excel_WSDL (PK_NO, WSDL, CHAR_SET) values (1, 'http://a.example/', 'THAI')",
       true,
       {},
       "http://a.example/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so the row of the previous case has to go first.
    Exec("delete from Excel_WSDL");
    Exec(c.seed);
    // The file is not put back, so the case that removes it has to stay last.
    if (c.remove_icon) std::filesystem::remove(folder_ + "Icon/home.ico");
    boxes_.Clear();
    // Built but never shown: loading happens in the constructor, so the boxes are there as soon as
    // it returns. Clear just above drops anything recorded earlier.
    EndpointDialog form;
    std::vector<Shown> expected = c.expected;
    if (c.remove_icon) {
      ASSERT_EQ(boxes_.shown().size(), 1u);
      EXPECT_EQ(boxes_.shown()[0].icon, base::Icon::kCritical);
      // Looks for the start of the message as a substring, because the text may go on after it;
      // this is why the case has no exact `expected` list.
      EXPECT_NE(
          boxes_.shown()[0].text.find("The icon file " + folder_ + "Icon/home.ico cannot be read"),
          std::string::npos)
          << boxes_.shown()[0].text;
      // The grid was loaded before the icon step.
      EXPECT_EQ(form.CellText(1, kWsdlColumn).toStdString(), c.first_wsdl);
      EXPECT_EQ(form.CellText(1, kCharsetColumn), "THAI");
    } else {
      EXPECT_EQ(boxes_.shown(), expected);
      EXPECT_EQ(form.CellText(1, kWsdlColumn).toStdString(), c.first_wsdl);
    }
  }
}

// Follows one save from start to end. Row 1 is cleared and rows 2 and 5 are filled; the save must
// delete the old list, insert the two rows under their grid positions, send the socket settings,
// reload the grid and then report success.
TEST_F(EndpointDialogTest, SaveStoresTheEditedRowsByGridPositionAndPublishesTheSocketSettings) {
  testing::ReportServiceProcess& service = StartService();
  UseService(service);
  Exec(
      "insert into Excel_WSDL (PK_NO, WSDL, CHAR_SET) values (1, 'http://old.example/ws', 'THAI')");
  auto form = Open();
  // Removes the loaded endpoint from the grid, so the old THAI row must be gone from the table
  // after the save.
  ClickCell(*form, 1, kClearColumn);
  // The apostrophe checks the quoting: it must be doubled in the insert statement and single again
  // in the stored row.
  const std::string quoted = service.url() + "?who=o'brien";
  TypeWsdl(*form, 2, QString::fromStdString(service.url()));
  // The spaces around this value and around the row 5 endpoint must be trimmed before storing. Row
  // 5 gets no charset at all and is expected to be saved as ENGLISH.
  TypeCharset(*form, 2, "  KLINGON  ");
  TypeWsdl(*form, 5, QString::fromStdString("  " + quoted + "  "));
  // Every statement on Excel_WSDL and every box, in the order they happen.
  std::vector<std::string> steps;
  // SQLite calls the function as each statement starts. A C callback cannot capture variables, so
  // `steps` travels as the context pointer; statements that do not mention Excel_WSDL are dropped
  // to keep settings traffic out of the list.
  sqlite3_trace_v2(
      State().go_Connection->handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* context, void*, void* text) {
        const std::string sql = static_cast<const char*>(text);
        if (sql.find("Excel_WSDL") != std::string::npos)
          static_cast<std::vector<std::string>*>(context)->push_back(sql);
        return 0;
      },
      &steps);
  // Shares `steps` with the trace, which puts the Success box in sequence with the statements, and
  // still feeds boxes_ for the plain check further down.
  StepRecorder recorder(steps, boxes_);
  {
    // The recorder is installed for the click alone; leaving the block brings back the fixture's
    // own environment.
    base::ScopedEnvironment scope({.message_boxes = &recorder});
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
  }
  // An empty mask switches tracing off. Without this, the query in StoredRows would be added to
  // `steps`, and the connection would keep a pointer to a local variable.
  sqlite3_trace_v2(State().go_Connection->handle(), 0, nullptr, nullptr);
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "delete from Excel_WSDL",
                       "insert into Excel_WSDL(PK_NO,WSDL,CHAR_SET) values(2,'" + service.url() +
                           "','KLINGON')",
                       "insert into Excel_WSDL(PK_NO,WSDL,CHAR_SET) values(5,'" + service.url() +
                           "?who=o''brien','ENGLISH')",
                       "select * from Excel_WSDL",  // the socket settings go to each endpoint
                       "select * from Excel_WSDL",  // the grid is reloaded
                       "box: Success"}));

  EXPECT_EQ(boxes_.shown(), (std::vector<Shown>{{"Success", base::Icon::kNone}}));
  // PK_NO is the grid row at the time of saving, 2 and 5, not a running number.
  EXPECT_EQ(StoredRows(),
            (std::vector<Stored>{{"2", service.url(), "KLINGON"}, {"5", quoted, "ENGLISH"}}));
  // Reloaded: packed to the top with the saved row numbers, first endpoint current.
  EXPECT_EQ(form->CellText(1, kPkNoColumn), "2");
  EXPECT_EQ(form->CellText(1, kWsdlColumn).toStdString(), service.url());
  EXPECT_EQ(form->CellText(2, kPkNoColumn), "5");
  EXPECT_EQ(form->CellText(2, kWsdlColumn).toStdString(), quoted);
  EXPECT_EQ(form->CellText(2, kCharsetColumn), "ENGLISH");
  EXPECT_EQ(form->CellText(3, kWsdlColumn), "");
  EXPECT_EQ(State().gs_WSDL, service.url());
  EXPECT_EQ(store::fRead_Setting("WSDL"), service.url());
  EXPECT_EQ(ServiceSetting(service, "MAIL_SOCKET_SERVER"), "192.0.2.7");
  EXPECT_EQ(ServiceSetting(service, "MAIL_SOCKET_PORT"), "4455");
}

// Endpoints in rows 3 and 7, with gaps around them, must both get the settings. Afterwards gs_WSDL
// has to name the first one, not the one served last.
TEST_F(EndpointDialogTest, TheSocketSettingsReachEveryListedServiceAndTheFirstStaysCurrent) {
  testing::ReportServiceProcess& first = StartService();
  testing::ReportServiceProcess& second = StartService();
  UseService(first);  // both services share the test password
  auto form = Open();
  TypeWsdl(*form, 3, QString::fromStdString(first.url()));
  TypeWsdl(*form, 7, QString::fromStdString(second.url()));
  QTest::mouseClick(form->saveButton(), Qt::LeftButton);
  EXPECT_EQ(boxes_.shown(), (std::vector<Shown>{{"Success", base::Icon::kNone}}));
  for (const auto* service : {&first, &second}) {
    EXPECT_EQ(ServiceSetting(*service, "MAIL_SOCKET_SERVER"), "192.0.2.7") << service->url();
    EXPECT_EQ(ServiceSetting(*service, "MAIL_SOCKET_PORT"), "4455") << service->url();
  }
  EXPECT_EQ(State().gs_WSDL, first.url());
}

// A save with nothing usable must stop before the delete: the stored row, the current endpoint,
// the setting and the service all stay untouched, and the operator is asked for a WSDL.
TEST_F(EndpointDialogTest, SavingWithoutAnyEndpointChangesNothing) {
  testing::ReportServiceProcess& service = StartService();
  UseService(service);
  // The stored endpoint is a live service, so a wrongly made publication would really arrive and
  // be seen in the last check.
  Exec("insert into Excel_WSDL (PK_NO, WSDL, CHAR_SET) values (1, '" + service.url() +
       "', 'THAI')");
  const struct {
    const char* name;
    QString wsdl;
    QString charset;
  } cases[] = {{"every cell empty", "", ""}, {"only spaces", "     ", "FRENCH"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.Clear();
    auto form = Open();
    // Open has loaded the stored endpoint into row 1; it has to be cleared in the grid, or the
    // save would find something to store.
    ClickCell(*form, 1, kClearColumn);
    // Five spaces count as empty after trimming, and a charset beside them does not turn the row
    // into an endpoint.
    if (!c.wsdl.isEmpty()) TypeWsdl(*form, 4, c.wsdl);
    if (!c.charset.isEmpty()) TypeCharset(*form, 4, c.charset);
    // Set after Open, because loading has just made the stored endpoint current and would
    // overwrite an earlier value.
    State().gs_WSDL = "http://kept.example/ws";
    QTest::mouseClick(form->saveButton(), Qt::LeftButton);
    EXPECT_EQ(boxes_.shown(), (std::vector<Shown>{{"Please input WSDL", base::Icon::kNone}}));
    EXPECT_EQ(StoredRows(), (std::vector<Stored>{{"1", service.url(), "THAI"}}));
    EXPECT_EQ(State().gs_WSDL, "http://kept.example/ws");
    // This value comes from the load in Open, not from the save.
    EXPECT_EQ(store::fRead_Setting("WSDL"), service.url());
    EXPECT_EQ(ServiceSetting(service, "MAIL_SOCKET_SERVER"), "");
  }
}

TEST_F(EndpointDialogTest, SaveTakesTheTextOfACellStillBeingEdited) {
  testing::ReportServiceProcess& service = StartService();
  UseService(service);
  auto form = Open();
  // The editor stays open, so the typed text has not yet been confirmed when Save is clicked; the
  // save must still store it, under row 3.
  TypeWsdl(*form, 3, QString::fromStdString(service.url()), /*confirm=*/false);
  QTest::mouseClick(form->saveButton(), Qt::LeftButton);
  EXPECT_EQ(boxes_.shown(), (std::vector<Shown>{{"Success", base::Icon::kNone}}));
  EXPECT_EQ(StoredRows(), (std::vector<Stored>{{"3", service.url(), "ENGLISH"}}));
}

TEST_F(EndpointDialogTest, ASecondSaveClickDuringASaveIsIgnored) {
  testing::ReportServiceProcess& service = StartService();
  UseService(service);
  auto form = Open();
  TypeWsdl(*form, 1, QString::fromStdString(service.url()));
  TypeWsdl(*form, 2, QString::fromStdString(service.url() + "?two"));
  // The save's statements let pending events run: a double click on Save
  // reaches the form then.
  struct ClickSaveOnce : base::EventPump {
    // The pump is installed while a save runs and calls the handler again from inside it, which
    // imitates a second click without depending on timing.
    EndpointDialog* form;
    bool clicked = false;
    void ProcessPendingEvents() override {
      if (clicked) return;
      // Set before the nested call, so that a pump call made from within it returns at once
      // instead of recursing.
      clicked = true;
      form->cmdModify_Click();
    }
  } pump;
  pump.form = form.get();
  // Held in an optional so that it can be ended before the test does. It names just the event
  // pump; the checks below count on boxes_ still receiving the messages.
  std::optional<base::ScopedEnvironment> environment(std::in_place,
                                                     base::Environment{.event_pump = &pump});
  form->cmdModify_Click();
  // Ends the override, so the later save runs without the extra click.
  environment.reset();
  // Without this check the test would also pass if the save never let events run.
  EXPECT_TRUE(pump.clicked);
  EXPECT_EQ(boxes_.shown(), (std::vector<Shown>{{"Success", base::Icon::kNone}}));
  EXPECT_EQ(StoredRows(), (std::vector<Stored>{{"1", service.url(), "ENGLISH"},
                                               {"2", service.url() + "?two", "ENGLISH"}}));
  // The next save runs again.
  boxes_.Clear();
  // Shows that ignoring the second click was temporary: once the first save is over, the handler
  // works again.
  form->cmdModify_Click();
  EXPECT_EQ(boxes_.shown(), (std::vector<Shown>{{"Success", base::Icon::kNone}}));
}

// A trigger refuses endpoints containing "bad", which hits rows 1 and 3. That gives one Fail box
// for each, then Success, as the save goes on past a refused row.
TEST_F(EndpointDialogTest, ARejectedInsertShowsFailAndTheOtherRowsAreStillSaved) {
  testing::ReportServiceProcess& service = StartService();
  UseService(service);
  Exec(
      "create trigger refuse_bad before insert on Excel_WSDL when new.WSDL like '%bad%' "
      "begin select raise(abort, 'refused'); end");
  auto form = Open();
  TypeWsdl(*form, 1, "http://bad.example/ws");
  TypeWsdl(*form, 2, QString::fromStdString(service.url()));
  TypeWsdl(*form, 3, "http://bad.example/other");
  QTest::mouseClick(form->saveButton(), Qt::LeftButton);
  EXPECT_EQ(boxes_.shown(), (std::vector<Shown>{{"Fail", base::Icon::kNone},
                                                {"Fail", base::Icon::kNone},
                                                {"Success", base::Icon::kNone}}));
  // The surviving row keeps its grid position 2 as PK_NO, but after the reload it is shown in grid
  // row 1.
  EXPECT_EQ(StoredRows(), (std::vector<Stored>{{"2", service.url(), "ENGLISH"}}));
  EXPECT_EQ(ServiceSetting(service, "MAIL_SOCKET_PORT"), "4455");
  EXPECT_EQ(form->CellText(1, kWsdlColumn).toStdString(), service.url());
}

TEST_F(EndpointDialogTest, APublicationFailureIsShownBeforeSuccess) {
  testing::ReportServiceProcess& service = StartService();
  UseService(service);
  // Replaces the right password that UseService has just set, so the service can be reached but
  // refuses the call.
  State().gs_Service_Password = "not-the-password";
  auto form = Open();
  TypeWsdl(*form, 1, QString::fromStdString(service.url()));
  QTest::mouseClick(form->saveButton(), Qt::LeftButton);
  // The service refuses the password with a fault: the publication shows it
  // and stops; the save still ends with its own message.
  EXPECT_EQ(boxes_.shown(), (std::vector<Shown>{{"access denied", base::Icon::kCritical},
                                                {"Success", base::Icon::kNone}}));
  // Storing the list does not depend on the publication: the row stays saved although the service
  // received no setting.
  EXPECT_EQ(StoredRows(), (std::vector<Stored>{{"1", service.url(), "ENGLISH"}}));
  EXPECT_EQ(ServiceSetting(service, "MAIL_SOCKET_SERVER"), "");
}

// No service is set up, because the save must end at the failed delete, before inserting or
// publishing. The seeded row is needed: SQLite triggers run for each affected row, so a delete on
// an empty table would not fire this one.
TEST_F(EndpointDialogTest, WhenTheOldListCannotBeRemovedNothingIsSaved) {
  Exec(
      "insert into Excel_WSDL (PK_NO, WSDL, CHAR_SET) values (1, 'http://old.example/ws', 'THAI')");
  Exec(
      "create trigger keep_rows before delete on Excel_WSDL begin select raise(abort, 'kept'); "
      "end");
  auto form = Open();
  TypeWsdl(*form, 2, "http://new.example/ws");
  QTest::mouseClick(form->saveButton(), Qt::LeftButton);
  EXPECT_EQ(boxes_.shown(),
            (std::vector<Shown>{
                {"The endpoint list is not saved: the rows of Excel_WSDL cannot be replaced "
                 "(delete from Excel_WSDL failed)",
                 base::Icon::kCritical}}));
  EXPECT_EQ(StoredRows(), (std::vector<Stored>{{"1", "http://old.example/ws", "THAI"}}));
  // The grid keeps the operator's edits.
  EXPECT_EQ(form->CellText(2, kWsdlColumn), "http://new.example/ws");
}

TEST_F(EndpointDialogTest, EachLoadReplacesTheGridWidgetsWithoutKeepingTheOldOnes) {
  Exec("insert into Excel_WSDL (PK_NO, WSDL, CHAR_SET) values (1, 'http://one.example/', 'THAI')");
  auto form = Open();
  // Three loads on top of the one in the constructor; widgets left over from any of them would
  // raise the counts below.
  for (int load = 0; load < 3; ++load) ASSERT_TRUE(form->fLoad_WSDL());
  // Widgets released through deleteLater exist until this event is delivered. Handling it here
  // means that just the live ones are counted.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // 100 rows of Revert, Refresh and Clear, plus Save and Exit; one list a row.
  EXPECT_EQ(form->findChildren<QPushButton*>().size(), 3 * kEndpointRows + 2);
  // One combo box for each grid row; with 100 rows that is 100 lists beside 302 buttons.
  EXPECT_EQ(form->findChildren<QComboBox*>().size(), kEndpointRows);
  EXPECT_EQ(form->CellText(1, kWsdlColumn), "http://one.example/");
}

// Revert writes the default endpoint into the WSDL cell and leaves number and charset alone, on
// the empty row 4 as on the filled row 2. Clear empties all three cells but keeps the charset
// choices.
TEST_F(EndpointDialogTest, RevertAndClearButtonsEditOnlyTheirRow) {
  Exec("insert into Excel_WSDL (PK_NO, WSDL, CHAR_SET) values (1, 'http://one.example/', 'THAI')");
  Exec(
      "insert into Excel_WSDL (PK_NO, WSDL, CHAR_SET) values (2, 'http://two.example/', 'KOREAN')");
  auto form = Open();
  ClickCell(*form, 4, kRevertColumn);
  EXPECT_EQ(form->CellText(4, kWsdlColumn), kDefaultEndpoint);
  EXPECT_EQ(form->CellText(4, kPkNoColumn), "");
  EXPECT_EQ(form->CellText(4, kCharsetColumn), "");
  ClickCell(*form, 2, kRevertColumn);
  EXPECT_EQ(form->CellText(2, kWsdlColumn), kDefaultEndpoint);
  EXPECT_EQ(form->CellText(2, kPkNoColumn), "2");
  EXPECT_EQ(form->CellText(2, kCharsetColumn), "KOREAN");
  ClickCell(*form, 1, kClearColumn);
  for (EndpointColumn column : {kPkNoColumn, kWsdlColumn, kCharsetColumn}) {
    EXPECT_EQ(form->CellText(1, column), "") << "column " << column;
  }
  EXPECT_EQ(form->CharsetItems(1), DefaultCharsets());
  EXPECT_EQ(form->CellText(2, kPkNoColumn), "2");
  EXPECT_TRUE(boxes_.shown().empty());
}

// Refresh asks the service in gs_WSDL. Each row is given the endpoint of a service without
// languages, so if the row's own text were used, the first case would get an empty list instead of
// three names.
TEST_F(EndpointDialogTest, RefreshTakesTheLanguagesOfTheCurrentServiceNotOfTheRow) {
  // The three languages are expected as BASQUE, ESPERANTO, THAI, which is the reverse of both
  // their insertion and their SORT_NO.
  testing::ReportServiceProcess& service =
      StartService(testing::SeededWith("insert into excel_charset (char_set, SORT_NO) values "
                                       "('THAI', 1), ('ESPERANTO', 2), ('BASQUE', 3);"));
  testing::ReportServiceProcess& empty_service = StartService();
  UseService(service);
  auto form = Open();
  // A port on which nothing listens: the service just stopped.
  std::string stopped_url;
  {
    // The process ends with this block, while its URL is kept; the address is well formed but
    // nobody answers there.
    testing::ReportServiceProcess stopped;
    stopped_url = stopped.url();
  }
  const struct {
    const char* name;
    std::string current;
    QStringList expected;
  } cases[] = {
      {"the current service", service.url(), {"BASQUE", "ESPERANTO", "THAI"}},
      {"a service without languages", empty_service.url(), {}},
      {"no current service", "", {}},
      {"only spaces", "   ", {}},
      {"nothing listening", stopped_url, {}},
      {"a wrong password", service.url(), {}},
  };
  // Each case works on the next row, so row + 1 has not been refreshed yet and must still hold the
  // default languages.
  int row = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TypeWsdl(*form, row, QString::fromStdString(empty_service.url()));  // not used by Refresh
    TypeCharset(*form, row, "KEPT");
    State().gs_WSDL = c.current;
    // The wrong password is not taken back, so this case has to stay last.
    if (std::string(c.name) == "a wrong password") State().gs_Service_Password = "not-the-password";
    ClickCell(*form, row, kRefreshColumn);
    EXPECT_EQ(form->CharsetItems(row), c.expected);
    // Refresh replaces the choices but not the text typed in the list, even when no choices are
    // left.
    EXPECT_EQ(form->CellText(row, kCharsetColumn), "KEPT");
    EXPECT_EQ(form->CharsetItems(row + 1), DefaultCharsets());
    ++row;
  }
  // Failed refreshes are silent: the empty list is their one visible result.
  EXPECT_TRUE(boxes_.shown().empty());
}

// Refresh waits on a service that accepts and does not answer: the progress
// window names it after a second; Cancel abandons the call, and the row's
// list is empty as after any failure, without a message.
TEST_F(EndpointDialogTest, AHangingRefreshShowsProgressAndCancelEmptiesTheList) {
  webservice::testing::RecordingServer hanging;
  // Set before the click, so that the call is accepted but stays unanswered.
  hanging.HoldAnswers();
  auto form = Open();
  // Set after Open; as the table is empty here, the value comes from this line alone and not from
  // the load.
  State().gs_WSDL = hanging.url();
  State().go_WebService = std::make_shared<clsws_zuRPT_OC4J>();
  // Has to be registered before the click: ClickCell does not return until the call is over, so
  // Cancel must be pressed from a callback that runs in the meantime.
  auto seen = tarvo::testing::OnNextProgress(
      [](QProgressDialog* p) { tarvo::testing::PressCancel(p); }, form.get());
  ClickCell(*form, 4, kRefreshColumn);
  // Lets the held answers go once the form has given up on them.
  hanging.Release();
  ASSERT_TRUE(seen->seen);
  // The window is due after one second; the bound of 900 ms allows for timer inaccuracy but still
  // fails if it appears at once.
  EXPECT_GE(seen->after, std::chrono::milliseconds(900));
  EXPECT_NE(seen->label.toStdString().find(hanging.url()), std::string::npos);
  EXPECT_EQ(form->CharsetItems(4), QStringList());
  EXPECT_EQ(form->CharsetItems(5).size(), 13) << "other rows keep their lists";
  EXPECT_TRUE(tarvo::testing::NoProgressWindow());
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(boxes_.shown(), std::vector<Shown>{});
}

// Three ways out of the dialog, each with one changed and one added endpoint. All must hide the
// form, give Rejected and leave the table as it was, without asking.
TEST_F(EndpointDialogTest, ExitAndTheCloseBoxSaveNothing) {
  Exec(
      "insert into Excel_WSDL (PK_NO, WSDL, CHAR_SET) values (1, 'http://old.example/ws', 'THAI')");
  const struct {
    const char* name;
    std::function<void(EndpointDialog&)> close;
  } cases[] = {
      {"Exit", [](EndpointDialog& f) { QTest::mouseClick(f.exitButton(), Qt::LeftButton); }},
      {"close box", [](EndpointDialog& f) { f.close(); }},
      {"Escape", [](EndpointDialog& f) { QTest::keyClick(&f, Qt::Key_Escape); }},
  };
  // Each round opens a new form on the same database, so an edit stored by one round would also
  // break the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto form = Open();
    TypeWsdl(*form, 1, "http://edited.example/ws");
    TypeWsdl(*form, 2, "http://added.example/ws");
    c.close(*form);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), QDialog::Rejected);
    EXPECT_EQ(StoredRows(), (std::vector<Stored>{{"1", "http://old.example/ws", "THAI"}}));
    EXPECT_TRUE(boxes_.shown().empty());
  }
}

// Typing 520 characters must leave 500, both in a WSDL cell with its temporary editor and in the
// line edit of a charset list.
TEST_F(EndpointDialogTest, CellsTakeAtMost500Characters) {
  auto form = Open();
  TypeWsdl(*form, 1, QString(520, 'w'));
  EXPECT_EQ(form->CellText(1, kWsdlColumn).size(), 500);
  TypeCharset(*form, 1, QString(520, 'c'));
  EXPECT_EQ(form->CellText(1, kCharsetColumn).size(), 500);
}

TEST_F(EndpointDialogTest, ShowEndpointDialogIsModalOverItsParentAndReturnsWhenClosed) {
  Exec(
      "insert into Excel_WSDL (PK_NO, WSDL, CHAR_SET) values (1, 'http://old.example/ws', 'THAI')");
  QWidget parent;
  parent.show();
  bool seen = false;
  // Registered before the dialog is opened, because ShowEndpointDialog blocks until the form
  // closes. The callback does the checks and then clicks Exit, which lets the call return.
  testing::OnNextModal([&](QWidget* modal) {
    auto* form = qobject_cast<EndpointDialog*>(modal);
    ASSERT_NE(form, nullptr) << modal->metaObject()->className();
    seen = true;
    EXPECT_EQ(form->parentWidget(), &parent);
    EXPECT_EQ(form->CellText(1, kWsdlColumn), "http://old.example/ws");
    QTest::mouseClick(form->exitButton(), Qt::LeftButton);
  });
  ShowEndpointDialog(&parent);
  // Proves that the callback ran on an EndpointDialog; without it, a call that returned at once
  // would pass unnoticed.
  EXPECT_TRUE(seen);
  EXPECT_TRUE(boxes_.shown().empty());
}

// Exit code 0 when, without any display, the dialog is refused with its
// critical message and nothing is created.
[[noreturn]] void ShowWithoutDisplay() {
  // These changes affect the whole process, so this function belongs in the child process of a
  // death test, which it also ends itself.
  unsetenv("QT_QPA_PLATFORM");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  base::RecordingMessageBoxes boxes;
  base::ScopedEnvironment scope({.message_boxes = &boxes});
  ShowEndpointDialog();
  const Shown expected{
      "The endpoint list dialog cannot be shown: no display is available to this process",
      base::Icon::kCritical};
  // The child reports through its exit code: 0 needs exactly one box with the expected text and
  // icon, and no Qt application object created on the way.
  std::exit(boxes.shown().size() == 1 && boxes.shown()[0] == expected &&
                    QCoreApplication::instance() == nullptr
                ? 0
                : 1);
}

// A plain TEST rather than the fixture, whose SetUp would create the application object that must
// not exist here.
TEST(EndpointDialogWithoutDisplayTest, IsRefusedWithACriticalMessage) {
  // The threadsafe style starts the test binary afresh for the child, so it does not inherit a
  // QApplication made by earlier tests in this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ShowWithoutDisplay(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tarvo::ui::dialogs
