// Tests of the settings dialog, driving its real widgets offscreen: the load
// with its defaults, captions from the terms cache synced from the real report
// service (demo terms in ENGLISH and FRENCH), the language box, the folder and
// WSDL buttons, every check of the save with its message and field, a full
// save read back from the store and published to the service, Exit, and
// fSetting_Show through the report object.
#include "ui/dialogs/settings_dialog.h"

#include "base/environment.h"
#include "base/message_box.h"
#include "base/process_state.h"
#include "store/database.h"
#include "store/settings.h"
#include "tarvo/Czu_Excel_Report.h"
#include "tarvo/clsws_zuRPT_OC4J.h"
#include "tests/support/report_service.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/dialogs/dialog_install.h"
#include "tests/ui/dialogs/modal_helper.h"
#include "tests/ui/dialogs/progress_helper.h"
#include "tests/webservice/recording_server.h"
#include "ui/dialogs/endpoint_dialog.h"
#include "ui/dialogs/folder_picker.h"
#include "ui/dialogs/qt_runtime.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QCursor>
#include <QGuiApplication>
#include <QProgressDialog>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tarvo::ui::dialogs {
namespace {

using base::State;
using Shown = base::RecordingMessageBoxes::Shown;

// The 19 codes of a save, in the order they are written.
const std::vector<std::string> kSaveOrder = {"CHAR_SET",
                                             "MODEL_PATH",
                                             "MAIL_SMTP_SERVER",
                                             "MAIL_SMTP_PORT",
                                             "MAIL_ENCODING",
                                             "MAIL_NEED_CHECK",
                                             "MAIL_QUERY_NEXT",
                                             "MAIL_USER",
                                             "MAIL_PASSWORD",
                                             "MAIL_FROM",
                                             "MAIL_FILE_PATH",
                                             "MAIL_URL_PATH",
                                             "MAIL_ATTACHMENT_URL",
                                             "MAIL_INTERVAL_TIME",
                                             "MAIL_INTERVAL",
                                             "MAIL_SOCKET_SERVER",
                                             "MAIL_SOCKET_PORT",
                                             "MAIL_OVERTIME_DAYS",
                                             "MAIL_AUTO_START_SERVICE"};

// Caption of each captioned control ("" names the form title) in English.
const std::map<std::string, std::string> kEnglishCaptions = {
    {"", "System Setting"},
    {"Label8", "Charset:"},
    {"Label14", "Template Path:"},
    {"cmdModify", "Save"},
    {"cmdExit", "Exit"},
    {"Label1", "SMTP Server:"},
    {"Label2", "SMTP Port:"},
    {"Label5", "Encoding:"},
    {"chkNeedCheck", "Need Authentication"},
    {"Label3", "Mail User:"},
    {"Label4", "Password:"},
    {"Label9", "Mail From:"},
    {"Label10", "File Path:"},
    {"chkAttachmentOrURL", "Attachment  /  URL"},
    {"Label16", "Socket Server:"},
    {"Label15", "Socket Port:"},
    {"Label12", "Interval(Second):"},
    {"Label6", "Timeout Days:"},
    {"chkAutoStart_Service", "Auto-Start Servcie"},
    {"Label11", "URL:"},
    {"cmdWSDL", "WSDL"},
    {"cmdDir", "..."},
    {"cmdDir2", "..."},
};

// The same in French, as the demonstration terms of the service hold them.
const std::map<std::string, std::string> kFrenchCaptions = {
    {"", "Paramètres du système"},
    {"Label8", "Langue:"},
    {"Label14", "Dossier des modèles:"},
    {"cmdModify", "Enregistrer"},
    {"cmdExit", "Quitter"},
    {"Label1", "Serveur SMTP:"},
    {"Label2", "Port SMTP:"},
    {"Label5", "Encodage:"},
    {"chkNeedCheck", "Authentification requise"},
    {"Label3", "Utilisateur de messagerie:"},
    {"Label4", "Mot de passe:"},
    {"Label9", "Expéditeur:"},
    {"Label10", "Dossier des fichiers:"},
    {"chkAttachmentOrURL", "Pièce jointe  /  URL"},
    {"Label16", "Serveur de socket:"},
    {"Label15", "Port de socket:"},
    {"Label12", "Intervalle (secondes):"},
    {"Label6", "Jours de conservation:"},
    {"chkAutoStart_Service", "Démarrage automatique du service"},
    {"Label11", "URL:"},
    {"cmdWSDL", "WSDL"},
    {"cmdDir", "..."},
    {"cmdDir2", "..."},
};

// Base fixture of the dialog tests. Messages raised while a test runs are kept in boxes_ instead
// of opening a window, so a test can compare text, icon and order. Controls are reached by their
// object names as strings, so a renamed control shows up as a failed Find at run time and not as a
// compile error.
class SettingDialogTest : public test::DialogInstallTest {
 protected:
  // Makes the service the current endpoint and the one endpoint of the list.
  void UseService(const testing::ReportServiceProcess& service) {
    // Two places name the service on purpose: the load syncs its terms from the endpoint in
    // gs_WSDL, while a save publishes to the rows of Excel_WSDL. A test that needs only one of the
    // two sets it by hand instead of calling this.
    State().gs_WSDL = service.url();
    State().gs_Service_Password = service.password();
    State().go_WebService = std::make_shared<clsws_zuRPT_OC4J>();
    // An ASSERT inside a helper leaves only the helper, so the test itself goes on after a failed
    // insert. The row takes PK_NO 1; a test adding another endpoint uses 2.
    ASSERT_TRUE(store::fExecute_SQL("insert into Excel_WSDL (PK_NO, WSDL, CHAR_SET) values (1, '" +
                                    service.url() + "', 'ENGLISH')"));
  }

  // A loaded form, shown (not modally) and active, so focus can be checked.
  std::unique_ptr<frmSetting> OpenForm() {
    // The constructor gives only the design-time captions; stored values arrive with Form_Load, so
    // it has to be called here, as no fSetting_Show does it. It runs before show(), so the window
    // appears already filled.
    auto form = std::make_unique<frmSetting>();
    form->Form_Load();
    form->show();
    form->activateWindow();
    // Qt reports a focus widget only while one of its windows is active, and activation is
    // asynchronous. Without this wait the focus check of the failed saves could see null. EXPECT
    // is used because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    return form;
  }

  // Looks through all descendants of the form for an object of class W with this name; W may be a
  // base class, as with QWidget for the frames. The widget comes back non-const even from a const
  // form, which is why the helpers below can change controls through a const reference.
  template <typename W>
  static W* Find(const frmSetting& form, const char* name) {
    W* widget = form.findChild<W*>(QString::fromLatin1(name));
    // The name goes into the failure text, so the log tells which control was not found.
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  static QLineEdit* Box(const frmSetting& form, const char* name) {
    return Find<QLineEdit>(form, name);
  }
  static QCheckBox* Check(const frmSetting& form, const char* name) {
    return Find<QCheckBox>(form, name);
  }
  static QComboBox* Language(const frmSetting& form) {
    return Find<QComboBox>(form, "cmbLanguage");
  }
  static void Click(const frmSetting& form, const char* name) {
    // The click is delivered synchronously: the button's handler has finished when this returns.
    // If the handler opens a modal window or waits on a service, whatever is to end that wait must
    // be installed before the click.
    QTest::mouseClick(Find<QPushButton>(form, name), Qt::LeftButton);
  }
  // Replaces a box's text the way the operator does.
  static void Type(QLineEdit* box, const QString& text) {
    // Real key events are sent, so the box reacts as it does to typing, unlike with setText. The
    // selection is deleted first, so an empty text still clears the box: Type(box, "") sends
    // Delete and no further key.
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
  }

  // Every caption of the form, by control name.
  static std::map<std::string, std::string> Captions(const frmSetting& form) {
    // The control names come from the keys of kEnglishCaptions, whatever language is shown. A name
    // that is not found, or is neither label nor button, adds no entry, so the comparison of the
    // whole map then fails on the absent key.
    std::map<std::string, std::string> out;
    out[""] = form.windowTitle().toStdString();
    for (const auto& [name, text] : kEnglishCaptions) {
      if (name.empty()) continue;
      // Labels and buttons share no caption accessor, so the control is fetched as a plain QWidget
      // and then cast. Check boxes and push buttons both go through QAbstractButton; qobject_cast
      // gives null for the wrong class and also for a null widget.
      QWidget* w = form.findChild<QWidget*>(QString::fromStdString(name));
      if (auto* label = qobject_cast<QLabel*>(w)) out[name] = label->text().toStdString();
      if (auto* button = qobject_cast<QAbstractButton*>(w))
        out[name] = button->text().toStdString();
    }
    return out;
  }

  // Fills every field with valid entries.
  static void FillValid(const frmSetting& form) {
    // The entries differ from the defaults wherever there is one, for example port 4400 against
    // 4321, so a stored entry can be told from a default. The boxes chkAttachmentOrURL and
    // chkAutoStart_Service are left as they are; a test that depends on them sets them itself.
    Language(form)->setEditText("ENGLISH");
    Box(form, "txtModelDir")->setText("/srv/models/");
    Box(form, "txtSMTPServer")->setText("smtp.example.org");
    Box(form, "txtSMTPPort")->setText("587");
    Box(form, "txtEncoding")->setText("UTF-8");
    Check(form, "chkNeedCheck")->setChecked(true);
    Box(form, "txtMailUser")->setText("mailer");
    Box(form, "txtMailPassword")->setText("secret");
    Box(form, "txtMailFrom")->setText("reports@example.org");
    Box(form, "txtFilePath")->setText("/srv/out/");
    Box(form, "txtURL_PATH")->setText("http://files.example.org/");
    Box(form, "txtInterval")->setText("60");
    Box(form, "txtSocket_Server")->setText("192.0.2.10");
    Box(form, "txtSocket_Port")->setText("4400");
    // Must stay above 1: the save refuses 1 and anything below it.
    Box(form, "txtOvertimeDays")->setText("7");
  }

  std::vector<Shown> Messages() const { return boxes_.shown(); }

  // Declared before scope_, which takes its address. Members are destroyed in reverse order, so
  // the environment stops pointing at the recorder before the recorder goes.
  base::RecordingMessageBoxes boxes_;
  base::ScopedEnvironment scope_{
      {.message_boxes = &boxes_, .settings_form = &SettingsDialogForm()}};
};

// --- Load ------------------------------------------------------------------------

TEST_F(SettingDialogTest, EmptyStoreGivesTheDefaultsEnglishCaptionsAndTheLanguageList) {
  // The form is never shown here: captions, texts and palette can be read without a window, and
  // the test needs no focus.
  frmSetting form;
  EXPECT_EQ(Captions(form), kEnglishCaptions) << "design-time captions";
  form.Form_Load();
  EXPECT_EQ(Messages(), std::vector<Shown>{});
  EXPECT_EQ(Captions(form), kEnglishCaptions);
  EXPECT_EQ(State().gs_Terms_Char_Set, "ENGLISH");
  EXPECT_EQ(Language(form)->currentText().toStdString(), "ENGLISH");

  // Only the socket server, the socket port and the encoding have a default at load. The SMTP port
  // stays blank here although it has one too: 25 is filled in by the save, not by the load.
  const std::map<std::string, std::string> expected_boxes = {{"txtSocket_Server", "127.0.0.1"},
                                                             {"txtSocket_Port", "4321"},
                                                             {"txtEncoding", "UTF-8"},
                                                             {"txtSMTPServer", ""},
                                                             {"txtSMTPPort", ""},
                                                             {"txtMailUser", ""},
                                                             {"txtMailPassword", ""},
                                                             {"txtMailFrom", ""},
                                                             {"txtFilePath", ""},
                                                             {"txtURL_PATH", ""},
                                                             {"txtInterval", ""},
                                                             {"txtOvertimeDays", ""},
                                                             {"txtModelDir", ""}};
  for (const auto& [name, text] : expected_boxes) {
    EXPECT_EQ(Box(form, name.c_str())->text().toStdString(), text) << name;
  }
  // A yes/no setting without a stored value counts as no.
  for (const char* name : {"chkNeedCheck", "chkAttachmentOrURL", "chkAutoStart_Service"}) {
    EXPECT_EQ(Check(form, name)->checkState(), Qt::Unchecked) << name;
  }
  // The order of the items matters as well as their names: the caption test picks ENGLISH by index
  // 0 and FRENCH by index 8.
  QStringList items;
  for (int i = 0; i < Language(form)->count(); ++i) items << Language(form)->itemText(i);
  EXPECT_EQ(items, (QStringList{"ENGLISH", "SIMPLIFIED CHINESE", "TRADITIONAL CHINESE", "JAPANESE",
                                "KOREAN", "AMERICAN", "GERMAN", "DANISH", "FRENCH", "ITALIAN",
                                "NORWEGIAN", "SWEDISH", "THAI"}));
  EXPECT_FALSE(form.windowIcon().isNull());
  // Both properties are needed for the colour to be seen: Qt paints a child widget's own
  // background colour only if autoFillBackground is set, otherwise the parent shows through.
  for (const char* name : {"Frame1", "Frame2", "Frame3", "Frame5", "chkNeedCheck",
                           "chkAttachmentOrURL", "chkAutoStart_Service"}) {
    QWidget* w = Find<QWidget>(form, name);
    EXPECT_EQ(w->palette().color(w->backgroundRole()), QColor(219, 226, 253)) << name;
    EXPECT_TRUE(w->autoFillBackground()) << name;
  }
  EXPECT_EQ(form.palette().color(form.backgroundRole()), QColor(219, 226, 253));
}

// The load neither trims nor normalises; that is the work of the save. Several values carry outer
// blanks for this reason, and the user name holds an apostrophe, which has to survive being
// written to the database.
TEST_F(SettingDialogTest, LoadShowsEveryStoredValueAsStored) {
  // Setting code, then the box that shows it and the stored text. The same table drives both the
  // writes and the checks, so a new plain text setting needs only one more row.
  const std::map<std::string, std::pair<const char*, std::string>> stored = {
      {"MAIL_SOCKET_SERVER", {"txtSocket_Server", " 10.0.0.5 "}},
      {"MAIL_SOCKET_PORT", {"txtSocket_Port", "5000"}},
      {"MAIL_SMTP_SERVER", {"txtSMTPServer", "  smtp.example.org"}},
      {"MAIL_SMTP_PORT", {"txtSMTPPort", "25 "}},
      {"MAIL_ENCODING", {"txtEncoding", "ISO-8859-1"}},
      {"MAIL_USER", {"txtMailUser", "o'brien"}},
      {"MAIL_PASSWORD", {"txtMailPassword", " pass word "}},
      {"MAIL_FROM", {"txtMailFrom", "from@example.org"}},
      {"MAIL_FILE_PATH", {"txtFilePath", "/srv/files/"}},
      {"MAIL_URL_PATH", {"txtURL_PATH", "http://x/"}},
      {"MAIL_INTERVAL", {"txtInterval", "30"}},
      {"MAIL_OVERTIME_DAYS", {"txtOvertimeDays", " 9 "}},
  };
  for (const auto& [code, field] : stored) ASSERT_TRUE(store::fSave_Setting(code, field.second));
  // This value and the CHAR_SET below contradict the ones put into State afterwards. The box must
  // show /models/ and the language box JAPANESE, which proves that the load takes both from State
  // and not from the store.
  ASSERT_TRUE(store::fSave_Setting("MODEL_PATH", "/changed/by/another/process/"));
  // Only the capital Y counts as yes; the checks below expect this box unchecked.
  ASSERT_TRUE(store::fSave_Setting("MAIL_NEED_CHECK", "y"));
  ASSERT_TRUE(store::fSave_Setting("MAIL_ATTACHMENT_URL", "Y"));
  ASSERT_TRUE(store::fSave_Setting("MAIL_AUTO_START_SERVICE", "Y"));
  ASSERT_TRUE(store::fSave_Setting("CHAR_SET", "GERMAN"));
  State().gs_Model_Path = "/models/";
  State().gs_Terms_Char_Set = "JAPANESE";

  auto form = OpenForm();
  for (const auto& [code, field] : stored) {
    EXPECT_EQ(Box(*form, field.first)->text().toStdString(), field.second) << code;
  }
  EXPECT_EQ(Box(*form, "txtModelDir")->text().toStdString(), "/models/") << "gs_Model_Path";
  EXPECT_EQ(Check(*form, "chkNeedCheck")->checkState(), Qt::Unchecked) << "lower-case y";
  EXPECT_EQ(Check(*form, "chkAttachmentOrURL")->checkState(), Qt::Checked);
  // This says something only because OpenForm has shown the window: in a form that is not shown,
  // isVisible is false for every child.
  EXPECT_FALSE(Check(*form, "chkAttachmentOrURL")->isVisible());
  EXPECT_EQ(Check(*form, "chkAutoStart_Service")->checkState(), Qt::Checked);
  EXPECT_EQ(Language(*form)->currentText().toStdString(), "JAPANESE")
      << "the caption language, not CHAR_SET";

  QLineEdit* password = Box(*form, "txtMailPassword");
  EXPECT_EQ(password->echoMode(), QLineEdit::Password);
  // The echo mode alone leaves the mask character to the style. The box itself is passed to the
  // query so that a style made for this one widget can answer; the hint is a character code,
  // compared here with that of the asterisk.
  EXPECT_EQ(password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, password),
            '*');
  EXPECT_EQ(Messages(), std::vector<Shown>{});
}

TEST_F(SettingDialogTest, MissingIconShowsItsDescriptionAfterEveryFieldIsLoaded) {
  // folder_ ends with a slash, so the path is built by plain joining. The same string is searched
  // for in the message, which must therefore name the full path.
  std::filesystem::remove(folder_ + "Icon/home.ico");
  ASSERT_TRUE(store::fSave_Setting("MAIL_FROM", "from@example.org"));
  frmSetting form;
  form.Form_Load();
  // ASSERT, because the next lines index the first message and would read past the end of an empty
  // list.
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_EQ(Messages()[0].icon, base::Icon::kCritical);
  EXPECT_NE(Messages()[0].text.find(folder_ + "Icon/home.ico"), std::string::npos)
      << Messages()[0].text;
  // The failure of the icon does not end the load: the stored sender and the language are in their
  // boxes although a critical message was shown.
  EXPECT_EQ(Box(form, "txtMailFrom")->text().toStdString(), "from@example.org");
  EXPECT_EQ(Language(form)->currentText().toStdString(), "ENGLISH");
}

// --- Captions and the language box ---------------------------------------------

TEST_F(SettingDialogTest, CaptionsComeFromTheSyncedTermsAndFollowTheLanguageBoxLetterByLetter) {
  testing::ReportServiceOptions options;
  options.demo = true;
  testing::ReportServiceProcess service(std::move(options));
  // An English text that differs from the default shows that the cache is used.
  service.Execute(
      "update excel_terms set TERMS_NAME = 'SMTP host' where TERMS_NO = 268 and CHAR_SET = "
      "'ENGLISH'");
  // Comes after the term was changed in the service and before the form is opened, because the
  // sync that copies the terms into the local cache happens during the load.
  UseService(service);
  // Differs from the caption language, so the end of the test can tell whether Exit has written
  // the language.
  ASSERT_TRUE(store::fSave_Setting("CHAR_SET", "GERMAN"));
  State().gs_Terms_Char_Set = "ENGLISH";

  auto form = OpenForm();
  std::map<std::string, std::string> english = kEnglishCaptions;
  // The stored term has no colon; the form adds it, so 'SMTP host' is shown as 'SMTP host:'.
  english["Label1"] = "SMTP host:";
  EXPECT_EQ(Captions(*form), english) << "terms synced from the service at load";

  // The keys go to the line edit inside the editable box, since that is where the operator types.
  QLineEdit* edit = Language(*form)->lineEdit();
  edit->selectAll();
  QTest::keyClick(edit, Qt::Key_Delete);
  const QString word = "FRENCH";
  // Each key must change the caption language at once, and to exactly the letters typed so far. An
  // inline completion that turned F into FRENCH would already fail at the first letter.
  for (int i = 0; i < word.size(); ++i) {
    QTest::keyClick(edit, word[i].toLatin1());
    EXPECT_EQ(State().gs_Terms_Char_Set, word.left(i + 1).toStdString());
    if (i + 1 < word.size()) {
      // Compared with the built-in captions, not with the map holding 'SMTP host:'. No terms exist
      // for a language such as FRE, so Label1 falls back to 'SMTP Server:' and does not keep the
      // text of the language shown before.
      EXPECT_EQ(Captions(*form), kEnglishCaptions) << "after " << i + 1 << " letters: defaults";
    }
  }
  EXPECT_EQ(Captions(*form), kFrenchCaptions);

  // Picking from the list works the same way.
  Language(*form)->setCurrentIndex(0);
  EXPECT_EQ(State().gs_Terms_Char_Set, "ENGLISH");
  // Back to the cached English with its changed term, which shows that the defaults seen in
  // between did not overwrite the cache.
  EXPECT_EQ(Captions(*form), english);
  Language(*form)->setCurrentIndex(8);
  EXPECT_EQ(Captions(*form), kFrenchCaptions);

  // Exit: the caption language stays French for the process, CHAR_SET is not saved.
  Click(*form, "cmdExit");
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(form->result(), QDialog::Rejected);
  // Changing the language box takes effect in State immediately, so leaving by Exit does not undo
  // it; only the stored CHAR_SET is spared.
  EXPECT_EQ(State().gs_Terms_Char_Set, "FRENCH");
  EXPECT_EQ(store::fRead_Setting("CHAR_SET"), "GERMAN");
  EXPECT_EQ(Messages(), std::vector<Shown>{});
  // State outlives the test, while the service is a local object. The client is dropped here so
  // that it does not stay in State for a later test, pointing at a service that has ended.
  State().go_WebService.reset();
}

// --- Waiting on the service --------------------------------------------------------

// The terms sync waits on a service that accepts and does not answer: after a
// second the progress window names the endpoint; Cancel abandons the sync and
// the form opens with the cached captions.
TEST_F(SettingDialogTest, AHangingTermsSyncShowsProgressAfterASecondAndCancelOpensTheForm) {
  // This server takes the request and keeps its answer back until Release, so the load can end
  // only through Cancel.
  webservice::testing::RecordingServer hanging;
  hanging.HoldAnswers();
  State().gs_WSDL = hanging.url();
  State().go_WebService = std::make_shared<clsws_zuRPT_OC4J>();
  // Puts one term into the local cache. After the cancelled sync the caption of Label1 must come
  // from this row, which distinguishes cached captions from the built-in ones.
  ASSERT_TRUE(store::fExecute_SQL(
      "insert into Excel_Terms (PK_NO, Char_Set, Terms_NO, Terms_Model, Terms_Name) values (1, "
      "'ENGLISH', 268, 'MAIL', 'SMTP host')"));
  const auto started = std::chrono::steady_clock::now();
  bool busy = false;
  // Installed before the load, because Form_Load does not return while the call waits. The
  // callback runs inside that wait, the only moment at which the cursor can be examined, and
  // leaves its finding in busy for the checks afterwards.
  auto seen = tarvo::testing::OnNextProgress([&busy](QProgressDialog* p) {
    // overrideCursor is null when no override is set, so that is tested before the shape is read.
    busy = QGuiApplication::overrideCursor() != nullptr &&
           QGuiApplication::overrideCursor()->shape() == Qt::BusyCursor;
    tarvo::testing::PressCancel(p);
  });
  frmSetting form;
  form.Form_Load();
  const auto took = std::chrono::steady_clock::now() - started;
  // The answer is let go only after the time was taken, so it cannot be what ended the wait.
  hanging.Release();

  // The checks that follow read what was noted about the window and mean nothing if none appeared.
  ASSERT_TRUE(seen->seen);
  // The limit is 900 ms and not 1000 to leave room for timer inaccuracy; a window that opened at
  // once would still fail.
  EXPECT_GE(seen->after, std::chrono::milliseconds(900)) << "not before a second";
  EXPECT_NE(seen->label.toStdString().find(hanging.url()), std::string::npos)
      << seen->label.toStdString();
  EXPECT_EQ(seen->cancel_text, "Cancel");
  EXPECT_EQ(seen->title, "System Setting") << "the title of the dialog being loaded";
  EXPECT_LT(took, std::chrono::seconds(8)) << "Cancel ended the wait";
  EXPECT_TRUE(tarvo::testing::NoProgressWindow());
  EXPECT_TRUE(busy) << "the busy cursor while the call waits";
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "and the usual one afterwards";
  std::map<std::string, std::string> cached = kEnglishCaptions;
  cached["Label1"] = "SMTP host:";
  EXPECT_EQ(Captions(form), cached);
  EXPECT_EQ(Box(form, "txtSocket_Port")->text().toStdString(), "4321") << "the load went on";
  // Cancel ends the whole sync and not just the call in progress. The next test shows that a sync
  // whose first call is answered goes on to a second request.
  EXPECT_EQ(hanging.requests().size(), 1u) << "the sync stopped at its first call";
  EXPECT_EQ(Messages(), std::vector<Shown>{});
  State().go_WebService.reset();
}

// A slow answer: the window appears, and goes when the call is answered; the
// sync goes on with its next call, in its order.
TEST_F(SettingDialogTest, TheProgressWindowGoesWhenTheSlowCallIsAnswered) {
  // One prepared answer, a time, serves both calls of the sync. It must be set before the answers
  // are held back.
  webservice::testing::RecordingServer slow;
  slow.AnswerReturn("2026-12-25 00:00:00");
  slow.HoldAnswers();
  State().gs_WSDL = slow.url();
  State().go_WebService = std::make_shared<clsws_zuRPT_OC4J>();
  // The answer is released only once the progress window is up, so the test does not depend on a
  // fixed delay to make the call slow enough.
  auto seen = tarvo::testing::OnNextProgress([&slow](QProgressDialog*) { slow.Release(); });
  frmSetting form;
  form.Form_Load();
  ASSERT_TRUE(seen->seen);
  EXPECT_TRUE(tarvo::testing::NoProgressWindow());
  const auto requests = slow.requests();
  // Fixes the length before both entries are indexed. The time is asked for first and the data
  // second, and the two checks below keep that order.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].body.find("Report_GetTime"), std::string::npos);
  EXPECT_NE(requests[1].body.find("Get_RstZipUnicode"), std::string::npos);
  // The second call was answered with a time and not with terms, and the cache is empty, so the
  // built-in captions remain.
  EXPECT_EQ(Captions(form), kEnglishCaptions);
  State().go_WebService.reset();
}

// The publication after Save waits on the first endpoint; Cancel stops it
// with a message naming the endpoints not reached; the save itself is done.
TEST_F(SettingDialogTest, CancelStopsThePublicationAndNamesTheEndpointsNotReached) {
  webservice::testing::RecordingServer hanging;
  testing::ReportServiceProcess service;
  // The form is loaded before the client and the endpoints are set up, so the wait seen in this
  // test belongs to the save and not to a terms sync at load.
  auto form = OpenForm();
  State().gs_Service_Password = service.password();
  State().go_WebService = std::make_shared<clsws_zuRPT_OC4J>();
  // The hanging endpoint has the lower PK_NO and is the first one called. The working one comes
  // second, to show that Cancel gives up the rest of the list too and not only the endpoint being
  // waited for.
  ASSERT_TRUE(store::fExecute_SQL("insert into Excel_WSDL (PK_NO, WSDL, CHAR_SET) values (1, '" +
                                  hanging.url() + "', 'ENGLISH')"));
  ASSERT_TRUE(store::fExecute_SQL("insert into Excel_WSDL (PK_NO, WSDL, CHAR_SET) values (2, '" +
                                  service.url() + "', 'ENGLISH')"));
  FillValid(*form);
  hanging.HoldAnswers();
  // Must be in place before the click, because the click returns only when the save and its
  // publication are over.
  auto seen = tarvo::testing::OnNextProgress(
      [](QProgressDialog* p) { tarvo::testing::PressCancel(p); }, form.get());
  Click(*form, "cmdModify");
  hanging.Release();

  ASSERT_TRUE(seen->seen);
  EXPECT_NE(seen->label.toStdString().find(hanging.url()), std::string::npos);
  // Two messages in this order: the cancelled publication is only a warning, and the success
  // message still follows because the settings were stored before the publication began. Both
  // endpoints are listed, the one waited for and the one never tried.
  EXPECT_EQ(Messages(),
            (std::vector<Shown>{{"The socket settings were not published (cancelled); endpoints "
                                 "not reached: " +
                                     hanging.url() + ", " + service.url(),
                                 base::Icon::kExclamation},
                                {"Modify Success!", base::Icon::kInformation}}));
  EXPECT_EQ(store::fRead_Setting("MAIL_SOCKET_PORT"), "4400") << "the save itself is done";
  // A publication that reached this service would have left a row each for the socket server and
  // the socket port.
  EXPECT_EQ(service.Query("select count(*) from Excel_Service_Setting"),
            (std::vector<std::vector<std::string>>{{"0"}}))
      << "the endpoint after the cancelled one was not called";
  EXPECT_TRUE(tarvo::testing::NoProgressWindow());
  State().go_WebService.reset();
}

// --- Folder and WSDL buttons ------------------------------------------------------

TEST_F(SettingDialogTest, FolderButtonsPutThePickedFolderIntoTheirBoxAndACancelEmptiesIt) {
  auto form = OpenForm();
  // Neither of these old folders is the one the dialog returns, so a box that was not written, or
  // the wrong box being written, is noticed.
  Box(*form, "txtModelDir")->setText("/old/models/");
  Box(*form, "txtFilePath")->setText("/old/files/");
  // Clicks a folder button and answers the dialog it opens, confirming or cancelling. The hook has
  // to be set before the click, since the click stays inside the dialog's own event loop until the
  // hook closes it.
  const auto pick = [&](const char* button, bool confirm) {
    bool seen = false;
    tarvo::testing::OnNextModal(
        [&](QWidget* modal) {
          auto* dialog = qobject_cast<QFileDialog*>(modal);
          // An unexpected window is closed so that the click can return; left open it would block
          // the test. The comma with void() keeps the return type void, which the ASSERT further
          // down requires.
          if (dialog == nullptr) return modal->close(), void();
          seen = true;
          // This is the object name inside Qt's own widget version of the file dialog. A native
          // platform dialog has no such child, so the lookup works only with the Qt one.
          auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
          ASSERT_NE(buttons, nullptr);
          QTest::mouseClick(
              buttons->button(confirm ? QDialogButtonBox::Open : QDialogButtonBox::Cancel),
              Qt::LeftButton);
        },
        form.get());
    Click(*form, button);
    EXPECT_TRUE(seen) << button;
  };
  pick("cmdDir", true);
  // Nothing is selected before Open is clicked, so the result is the folder in which the dialog
  // stands: folder_ and not the box's old text.
  EXPECT_EQ(Box(*form, "txtModelDir")->text().toStdString(), folder_);
  EXPECT_EQ(Box(*form, "txtFilePath")->text().toStdString(), "/old/files/");
  pick("cmdDir2", true);
  EXPECT_EQ(Box(*form, "txtFilePath")->text().toStdString(), folder_);
  // Cancel is not the same as leaving the box alone: the empty result of the dialog is written
  // into it, and the folder picked earlier is lost.
  pick("cmdDir", false);
  EXPECT_EQ(Box(*form, "txtModelDir")->text().toStdString(), "") << "a cancel empties the box";
  EXPECT_EQ(Messages(), std::vector<Shown>{});
}

TEST_F(SettingDialogTest, WsdlButtonOpensTheEndpointListModallyAndReloadsNothing) {
  auto form = OpenForm();
  // An entry that exists only in the box. Reloading the settings after the endpoint list closes
  // would replace it with the stored value.
  Box(*form, "txtSMTPServer")->setText("edited, not saved");
  bool seen = false;
  tarvo::testing::OnNextModal(
      [&](QWidget* modal) {
        auto* endpoints = qobject_cast<EndpointDialog*>(modal);
        seen = endpoints != nullptr;
        if (endpoints == nullptr) return modal->close(), void();
        QTest::mouseClick(endpoints->exitButton(), Qt::LeftButton);
      },
      form.get());
  Click(*form, "cmdWSDL");
  EXPECT_TRUE(seen);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(Box(*form, "txtSMTPServer")->text().toStdString(), "edited, not saved");
}

// --- Save ----------------------------------------------------------------------------

TEST_F(SettingDialogTest, EachFailedCheckStopsTheSaveAtItsFieldWithItsMessage) {
  // A working endpoint is registered although nothing may reach it. Without one, the empty table
  // checked at the end would prove nothing about the save.
  testing::ReportServiceProcess service;
  UseService(service);
  // French terms in the local cache, for the case saved in French.
  ASSERT_TRUE(store::fExecute_SQL(
      "insert into Excel_Terms (PK_NO, Char_Set, Terms_NO, Terms_Model, Terms_Name) values (1, "
      "'FRENCH', 257, 'MAIL', 'Veuillez indiquer le dossier des fichiers')"));
  // Each case spoils one field of a valid form. The save writes code by code and stops at the
  // first failed check, so stop_code and the codes after it in kSaveOrder stay unwritten while the
  // earlier ones are kept. The case in French has blanks around the language to show that it is
  // trimmed before it is stored and before the message is looked up.
  const struct {
    const char* name;
    const char* field;  // the box changed, and where the cursor must go
    const char* text;   // its text for this case
    std::string message;
    base::Icon icon;
    const char* stop_code;  // first code not written
    const char* language = "ENGLISH";
  } cases[] = {
      {"template path empty", "txtModelDir", "", "Please set Template Path!",
       base::Icon::kInformation, "MODEL_PATH"},
      {"template path blanks", "txtModelDir", "   ", "Please set Template Path!",
       base::Icon::kInformation, "MODEL_PATH"},
      {"SMTP server empty", "txtSMTPServer", " ", "Please input SMTP Server!",
       base::Icon::kInformation, "MAIL_SMTP_SERVER"},
      {"encoding empty", "txtEncoding", "", "Please input Encoding", base::Icon::kInformation,
       "MAIL_ENCODING"},
      {"sender empty", "txtMailFrom", "  ", "Please input Mail From", base::Icon::kInformation,
       "MAIL_FROM"},
      {"file path empty", "txtFilePath", "", "Please set File Path", base::Icon::kInformation,
       "MAIL_FILE_PATH"},
      {"file path empty, in French", "txtFilePath", "", "Veuillez indiquer le dossier des fichiers",
       base::Icon::kInformation, "MAIL_FILE_PATH", " FRENCH "},
      {"socket server empty", "txtSocket_Server", "", "Please input Socket Server",
       base::Icon::kInformation, "MAIL_SOCKET_SERVER"},
      {"days not a number", "txtOvertimeDays", "abc", "Please set  Mail Overtime Days!",
       base::Icon::kCritical, "MAIL_OVERTIME_DAYS"},
      {"days empty", "txtOvertimeDays", "", "Please set  Mail Overtime Days!",
       base::Icon::kCritical, "MAIL_OVERTIME_DAYS"},
      {"days blanks", "txtOvertimeDays", "  ", "Please set  Mail Overtime Days!",
       base::Icon::kCritical, "MAIL_OVERTIME_DAYS"},
      {"days infinity", "txtOvertimeDays", "inf", "Please set  Mail Overtime Days!",
       base::Icon::kCritical, "MAIL_OVERTIME_DAYS"},
      {"days exactly 1", "txtOvertimeDays", "1", "Mail Overtime Days more than 1!",
       base::Icon::kCritical, "MAIL_OVERTIME_DAYS"},
      {"days one half", "txtOvertimeDays", "0.5", "Mail Overtime Days more than 1!",
       base::Icon::kCritical, "MAIL_OVERTIME_DAYS"},
      {"days negative", "txtOvertimeDays", "-3", "Mail Overtime Days more than 1!",
       base::Icon::kCritical, "MAIL_OVERTIME_DAYS"},
  };
  auto form = OpenForm();
  // One form serves all the cases, so each pass first restores the store, the messages and State;
  // otherwise a value left by the previous case could pass for one written by this one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows themselves must go. The store starts with a row for each known code that holds no
    // value yet, and the count below would take such a row for a written one.
    ASSERT_TRUE(store::fExecute_SQL("delete from Excel_Settings"));
    boxes_.Clear();
    // The word 'before' marks a copy that the save has not touched; the checks below compare
    // against it.
    State().gs_Terms_Char_Set = "before";
    State().gs_Model_Path = "before";
    State().gs_Socket_Server = "before";
    State().gs_Socket_Port = "before";
    FillValid(*form);
    // After FillValid, which sets ENGLISH, and for the same reason the spoiled field comes last.
    Language(*form)->setEditText(c.language);
    Box(*form, c.field)->setText(c.text);
    // Puts the focus somewhere other than the field under test, so finding it there afterwards is
    // the work of the failed check.
    Find<QPushButton>(*form, "cmdExit")->setFocus();

    Click(*form, "cmdModify");
    // Exactly one message: later checks do not run and no success is announced.
    EXPECT_EQ(Messages(), (std::vector<Shown>{{c.message, c.icon}}));
    EXPECT_EQ(QApplication::focusWidget(), Box(*form, c.field));
    EXPECT_TRUE(form->isVisible()) << "the dialog stays open";

    // Turns false at stop_code and stays so. With the days wrong, the 17 codes before
    // MAIL_OVERTIME_DAYS have a row, and that code and MAIL_AUTO_START_SERVICE have none; with the
    // template path empty, only CHAR_SET has one.
    bool written = true;
    for (const std::string& code : kSaveOrder) {
      if (code == c.stop_code) written = false;
      auto rows = store::QueryRows("select count(*) from Excel_Settings where Setting_Code = '" +
                                   code + "'");
      ASSERT_TRUE(rows.ok());
      EXPECT_EQ(rows->rows.at(0).at(0), written ? "1" : "0") << code;
    }
    // CHAR_SET is the first code written, before any check can fail, so it is stored in each case.
    // The conversion to std::string makes this a comparison of text and not of pointers.
    EXPECT_EQ(store::fRead_Setting("CHAR_SET"),
              c.language == std::string("ENGLISH") ? "ENGLISH" : "FRENCH");
    EXPECT_EQ(State().gs_Terms_Char_Set, store::fRead_Setting("CHAR_SET"));
    // Gives the value expected in State: the new one if the code was stored, else the marker. With
    // the socket server empty, gs_Model_Path is already /srv/models/ while both socket copies
    // still read 'before', so each copy follows the write of its own code and does not wait for
    // the end of the save.
    const auto copy = [](const std::string& value, const char* code) {
      return store::fRead_Setting(code).empty() ? "before" : value;
    };
    EXPECT_EQ(State().gs_Model_Path, copy("/srv/models/", "MODEL_PATH"));
    EXPECT_EQ(State().gs_Socket_Server, copy("192.0.2.10", "MAIL_SOCKET_SERVER"));
    EXPECT_EQ(State().gs_Socket_Port, copy("4400", "MAIL_SOCKET_PORT"));
  }
  // Holds for the cases with wrong days too, where both socket settings are already in the local
  // store: publication needs a save that got through to its end.
  EXPECT_EQ(service.Query("select count(*) from Excel_Service_Setting"),
            (std::vector<std::vector<std::string>>{{"0"}}))
      << "nothing published";
  State().go_WebService.reset();
}

TEST_F(SettingDialogTest, GoodSaveStoresEveryCodeUpdatesTheCopiesAndPublishes) {
  testing::ReportServiceProcess service;
  UseService(service);
  // Set to a language used nowhere else in this test, so that a save mixing up gs_Char_Set and
  // gs_Terms_Char_Set is noticed.
  State().gs_Char_Set = "KOREAN";
  auto form = OpenForm();
  // Valid entries first; the lines below then replace some of them with texts that the save has to
  // tidy up or fill in. The language is emptied and must be stored as ENGLISH.
  FillValid(*form);
  Language(*form)->setEditText("");
  // Outer blanks are removed, but no slash is added to the template path, whereas /srv/out in the
  // file path box is stored as /srv/out/.
  Type(Box(*form, "txtModelDir"), "  /srv/models ");
  // Blanks alone count as no entry, so the default 25 is stored. The emptied socket port below
  // becomes 4321 in the same way.
  Type(Box(*form, "txtSMTPPort"), "   ");
  Type(Box(*form, "txtMailPassword"), " s3cret pass ");
  Type(Box(*form, "txtFilePath"), "/srv/out");
  Type(Box(*form, "txtSocket_Port"), "");
  // The days are the exception to the trimming: the text is checked as the number 7 but stored
  // with its blanks.
  Type(Box(*form, "txtOvertimeDays"), " 7 ");
  Type(Box(*form, "txtInterval"), " 45");
  Check(*form, "chkNeedCheck")->setChecked(true);
  // Only a full check mark is stored as Y. Qt's isChecked is also true for the partial state, so a
  // save that asked that instead of the check state would store Y here and fail.
  Check(*form, "chkAttachmentOrURL")->setCheckState(Qt::PartiallyChecked);
  Check(*form, "chkAutoStart_Service")->setChecked(true);

  Click(*form, "cmdModify");
  EXPECT_EQ(Messages(), (std::vector<Shown>{{"Modify Success!", base::Icon::kInformation}}));
  EXPECT_TRUE(form->isVisible());

  // MAIL_QUERY_NEXT and MAIL_INTERVAL_TIME are stored as Y although the test enters nothing for
  // them.
  const std::map<std::string, std::string> expected = {
      {"CHAR_SET", "ENGLISH"},
      {"MODEL_PATH", "/srv/models"},
      {"MAIL_SMTP_SERVER", "smtp.example.org"},
      {"MAIL_SMTP_PORT", "25"},
      {"MAIL_ENCODING", "UTF-8"},
      {"MAIL_NEED_CHECK", "Y"},
      {"MAIL_QUERY_NEXT", "Y"},
      {"MAIL_USER", "mailer"},
      {"MAIL_PASSWORD", "s3cret pass"},
      {"MAIL_FROM", "reports@example.org"},
      {"MAIL_FILE_PATH", "/srv/out/"},
      {"MAIL_URL_PATH", "http://files.example.org/"},
      {"MAIL_ATTACHMENT_URL", "N"},
      {"MAIL_INTERVAL_TIME", "Y"},
      {"MAIL_INTERVAL", "45"},
      {"MAIL_SOCKET_SERVER", "192.0.2.10"},
      {"MAIL_SOCKET_PORT", "4321"},
      {"MAIL_OVERTIME_DAYS", " 7 "},
      {"MAIL_AUTO_START_SERVICE", "Y"},
  };
  // Guards the table itself: a code added to kSaveOrder without an expected value here would
  // otherwise go unchecked.
  ASSERT_EQ(expected.size(), kSaveOrder.size());
  for (const auto& [code, value] : expected) EXPECT_EQ(store::fRead_Setting(code), value) << code;
  // Reads the column directly, because fRead_Setting returns the password in plain text. The two
  // checks together show that the stored form is different and can still be turned back.
  auto raw = store::QueryRows(
      "select Setting_Value from Excel_Settings where Setting_Code = 'MAIL_PASSWORD'");
  ASSERT_TRUE(raw.ok());
  ASSERT_EQ(raw->rows.size(), 1u);
  EXPECT_EQ(raw->rows[0][0]->find("s3cret"), std::string::npos) << "protected at rest";

  // The boxes show what was stored.
  EXPECT_EQ(Language(*form)->currentText().toStdString(), "ENGLISH");
  // The tidied values are written back into the boxes, so the operator sees the 25 and 4321 that
  // were filled in, and the second save below starts from them.
  EXPECT_EQ(Box(*form, "txtModelDir")->text().toStdString(), "/srv/models");
  EXPECT_EQ(Box(*form, "txtSMTPPort")->text().toStdString(), "25");
  EXPECT_EQ(Box(*form, "txtMailPassword")->text().toStdString(), "s3cret pass");
  EXPECT_EQ(Box(*form, "txtFilePath")->text().toStdString(), "/srv/out/");
  EXPECT_EQ(Box(*form, "txtSocket_Port")->text().toStdString(), "4321");
  EXPECT_EQ(Box(*form, "txtOvertimeDays")->text().toStdString(), " 7 ");

  EXPECT_EQ(State().gs_Terms_Char_Set, "ENGLISH");
  EXPECT_EQ(State().gs_Model_Path, "/srv/models");
  EXPECT_EQ(State().gs_Socket_Server, "192.0.2.10");
  EXPECT_EQ(State().gs_Socket_Port, "4321");
  EXPECT_EQ(State().gs_Char_Set, "KOREAN") << "not touched by the save";
  // Of the 19 codes only the two socket settings reach the service; sorting by code makes the
  // comparison independent of the order in which they were sent.
  const std::string published =
      "select SET_CODE, SET_VALUE from Excel_Service_Setting order by SET_CODE";
  EXPECT_EQ(service.Query(published),
            (std::vector<std::vector<std::string>>{{"MAIL_SOCKET_PORT", "4321"},
                                                   {"MAIL_SOCKET_SERVER", "192.0.2.10"}}));

  // A second save writes and publishes again; a second endpoint that refuses
  // the client (it expects another password) is reported by the publication,
  // before the success message, which is still shown.
  testing::ReportServiceOptions other;
  // The client keeps using the password of the first service, so this one turns it down.
  other.password = "another-service-password";
  testing::ReportServiceProcess refusing(std::move(other));
  ASSERT_TRUE(store::fExecute_SQL("insert into Excel_WSDL (PK_NO, WSDL, CHAR_SET) values (2, '" +
                                  refusing.url() + "', 'ENGLISH')"));
  // Spoils the published rows. Without this, the rows left by the first save would satisfy the
  // final check even if the second save published nothing.
  service.Execute("update Excel_Service_Setting set SET_VALUE = 'changed'");
  boxes_.Clear();
  Click(*form, "cmdModify");
  // The refusal by the second endpoint neither holds back the success message nor undoes what the
  // first endpoint received, as the query below shows.
  EXPECT_EQ(Messages(), (std::vector<Shown>{{"access denied", base::Icon::kCritical},
                                            {"Modify Success!", base::Icon::kInformation}}));
  EXPECT_EQ(service.Query(published),
            (std::vector<std::vector<std::string>>{{"MAIL_SOCKET_PORT", "4321"},
                                                   {"MAIL_SOCKET_SERVER", "192.0.2.10"}}));
  State().go_WebService.reset();
}

TEST_F(SettingDialogTest, ExitSavesNothingAndPublishesNothing) {
  testing::ReportServiceProcess service;
  UseService(service);
  auto form = OpenForm();
  // Gives the form entries that differ from the store; with untouched boxes, a save by mistake
  // would be harder to notice.
  FillValid(*form);
  Click(*form, "cmdExit");
  EXPECT_FALSE(form->isVisible());
  // The model's rows of the known codes carry no value until a save.
  auto rows = store::QueryRows("select count(*) from Excel_Settings where Setting_Value is not null");
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(rows->rows.at(0).at(0), "0");
  // The endpoint is registered and reachable, so the empty table means that Exit made no
  // publication.
  EXPECT_EQ(service.Query("select count(*) from Excel_Service_Setting"),
            (std::vector<std::vector<std::string>>{{"0"}}));
  EXPECT_EQ(Messages(), std::vector<Shown>{});
  State().go_WebService.reset();
}

// Outer blanks, a sign, a bare leading or trailing point and an exponent are accepted. Tabs, inner
// blanks, a decimal comma, hexadecimal and the words inf and nan are not. A number too large for a
// double still counts as a number and gives infinity, while one too small gives 0.
TEST(ParseDaysNumberTest, AcceptsSpacedDecimalNumbersOnly) {
  // Beyond the double range in the digits alone, not in the exponent.
  const std::string many_digits = "1" + std::string(400, '0');
  // The digits stand for 1e-401, and the exponent raises that only to 1e-396, still below the
  // smallest double, so the result is 0. The plus sign makes sure that the direction is not judged
  // from the sign of the exponent alone.
  const std::string tiny_with_plus = "0." + std::string(400, '0') + "1e+5";
  const struct {
    std::string text;
    bool number;
    double value;
  } cases[] = {
      {"7", true, 7},
      {" 7 ", true, 7},
      {"1.5", true, 1.5},
      {"+2", true, 2},
      {"-3", true, -3},
      {".5", true, 0.5},
      {"2.", true, 2},
      {"1e3", true, 1000},
      {"2E-1", true, 0.2},
      {"1e999", true, std::numeric_limits<double>::infinity()},
      {"1e-999", true, 0},
      {many_digits, true, std::numeric_limits<double>::infinity()},
      {tiny_with_plus, true, 0},
      {"", false, 0},
      {"  ", false, 0},
      {"abc", false, 0},
      {"1,5", false, 0},
      {"1e", false, 0},
      {"inf", false, 0},
      {"nan", false, 0},
      {"0x10", false, 0},
      {"1 2", false, 0},
      {".", false, 0},
      {"\t7", false, 0},
      {"+-1", false, 0},
  };
  for (const auto& c : cases) {
    // No case expects -42, so a call that reports a number without storing it fails the
    // comparison. For rejected texts the value is deliberately not looked at.
    double value = -42;
    EXPECT_EQ(ParseDaysNumber(c.text, &value), c.number) << '"' << c.text << '"';
    if (c.number) {
      // Exact equality is intended: the parse must give the same double as the compiler does for
      // the literal, also for 2E-1 and 0.2.
      EXPECT_EQ(value, c.value) << '"' << c.text << '"';
    }
  }
}

// --- fSetting_Show ---------------------------------------------------------------------

TEST_F(SettingDialogTest, SettingShowOpensTheDialogModallyAndReturnsEmptyWhenItCloses) {
  ASSERT_TRUE(store::fSave_Setting("MAIL_FROM", "from@example.org"));
  // Closed only after the setting was stored. The report object must then reach the same store
  // through fInit, and the text of the sender box inside the dialog proves that it did.
  store::CloseDB();
  Czu_Excel_Report report;
  ASSERT_EQ(report.fInit(folder_), 1);
  bool seen = false;
  // fSetting_Show does not return while the dialog is open, so everything about the open dialog is
  // checked in this callback, which has to be installed first.
  tarvo::testing::OnNextModal(
      [&](QWidget* modal) {
        auto* form = qobject_cast<frmSetting*>(modal);
        seen = form != nullptr;
        if (form == nullptr) return modal->close(), void();
        EXPECT_EQ(Box(*form, "txtMailFrom")->text().toStdString(), "from@example.org");
        // A second call while the dialog is shown opens no second form.
        EXPECT_TRUE(report.fSetting_Show().is_empty());
        // The nested call returns the same empty result as a normal showing, so only the message
        // tells them apart.
        EXPECT_EQ(
            Messages(),
            (std::vector<Shown>{{"The settings dialog is already shown.", base::Icon::kCritical}}));
        // The first form must still be the modal one after the refused call.
        EXPECT_EQ(QApplication::activeModalWidget(), form);
        // Drops the expected message, so the check after the dialog has closed covers only what
        // comes later.
        boxes_.Clear();
        // Ends the modal loop and lets the outer fSetting_Show return.
        Click(*form, "cmdExit");
      },
      nullptr);
  EXPECT_TRUE(report.fSetting_Show().is_empty());
  EXPECT_TRUE(seen);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(Messages(), std::vector<Shown>{});

  // Closing with the window's close box ends it too, and each showing loads afresh.
  tarvo::testing::OnNextModal(
      [&](QWidget* modal) {
        // The first form was ended by Exit; this one belongs to a new showing and must again hold
        // the stored sender.
        auto* form = qobject_cast<frmSetting*>(modal);
        ASSERT_NE(form, nullptr);
        EXPECT_EQ(Box(*form, "txtMailFrom")->text().toStdString(), "from@example.org");
        modal->close();
      },
      nullptr);
  EXPECT_TRUE(report.fSetting_Show().is_empty());
}

// A platform named by the environment that cannot start: the critical
// message through the message-box layer, the empty result, and the host
// process goes on (Qt itself would end it).
[[noreturn]] void ShowSettingsOnPlatform(const char* platform) {
  // Set before the report object is used, since Qt reads this variable when the application object
  // is created. The display variables are removed so that the outcome does not depend on the
  // machine running the test.
  setenv("QT_QPA_PLATFORM", platform, 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // The function has its own recorder and scope because it runs in the child process of a death
  // test, outside the fixture.
  base::RecordingMessageBoxes boxes;
  base::ScopedEnvironment scope({.message_boxes = &boxes, .settings_form = &SettingsDialogForm()});
  Czu_Excel_Report report;
  const bool empty = report.fSetting_Show().is_empty();
  // Written to stderr because that is the stream EXPECT_EXIT matches its pattern against.
  for (const Shown& shown : boxes.shown()) {
    std::fprintf(stderr, "shown=[%s] critical=%d\n", shown.text.c_str(),
                 shown.icon == base::Icon::kCritical);
  }
  // Exit code 0 needs all three: an empty result, exactly one message, and no Qt application
  // object left behind by the failed start.
  std::exit(empty && boxes.shown().size() == 1 && QCoreApplication::instance() == nullptr ? 0 : 1);
}

TEST(SettingShowPlatformTest, APlatformThatCannotStartGivesTheCriticalMessageAndTheHostGoesOn) {
  // In this style the child process starts the test program anew and runs only this death test. A
  // child that was merely forked would inherit the Qt application created by earlier tests, and
  // the failing start could not be observed.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The second case lists two platforms, and the message must give a reason for each in the order
  // listed. The reason for wayland is matched by a wildcard; brackets and parentheses are escaped
  // because the texts are regular expressions.
  const struct {
    const char* platform;
    const char* message;
  } cases[] = {
      {"xcb",
       "shown=\\[The settings dialog needs a display: no Qt platform can start \\(xcb: DISPLAY "
       "names no X display\\)\\] critical=1"},
      {"wayland;xcb",
       "shown=\\[The settings dialog needs a display: no Qt platform can start \\(wayland: "
       ".*; xcb: DISPLAY names no X display\\)\\] critical=1"},
  };
  for (const auto& c : cases) {
    // Both conditions must hold: the exit code carries the checks made inside the child, and the
    // pattern carries the text and the critical icon.
    EXPECT_EXIT(ShowSettingsOnPlatform(c.platform), ::testing::ExitedWithCode(0), c.message)
        << c.platform;
  }
}

}  // namespace
}  // namespace tarvo::ui::dialogs
