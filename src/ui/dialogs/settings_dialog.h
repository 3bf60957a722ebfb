// The settings dialog of the mail service (frmSetting): SMTP, paths, socket
// server, intervals and the caption language, loaded from the local settings
// store and saved back code by code. Opening it first refreshes the terms
// cache from the current service; saving checks the entries field by field,
// writes them, updates the process-wide copies and pushes the socket settings
// to every configured service. The "..." buttons pick folders with the folder
// picker, WSDL opens the endpoint list dialog, Exit closes without saving.
//
// Every action catches its own failures and shows the description with the
// critical icon; messages go through base::CurrentMessageBoxes().
// Threading: Qt's GUI thread only.
#pragma once

#include "base/settings_form.h"
#include "base/status.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QComboBox;
class QFrame;
class QKeyEvent;
class QShowEvent;
class QScrollArea;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tarvo::ui::dialogs {

// Defaults of the load for fields that come back empty, and of the save.
inline constexpr char kDefaultSocketServer[] = "127.0.0.1";
inline constexpr char kDefaultSocketPort[] = "4321";
inline constexpr char kDefaultEncoding[] = "UTF-8";
inline constexpr char kDefaultSmtpPort[] = "25";
inline constexpr char kDefaultLanguage[] = "ENGLISH";

class frmSetting : public QDialog {
  Q_OBJECT

 public:
  // Builds the form with its design-time (English) captions; loads nothing.
  // Every control's object name is its name on the form ("txtSMTPServer").
  explicit frmSetting(QWidget* parent = nullptr);
  ~frmSetting() override;

  // Form load: terms sync, captions, the fields from the store (three
  // defaults), the language list and text, the icon. A failure ends the load
  // at that step and shows its description; the form keeps what was loaded.
  void Form_Load();

  // Applies the caption table in the caption language (gs_Terms_Char_Set). A
  // failure ends it and is shown; the remaining captions stay as they were.
  void fSet_Caption();

  // The handlers of the form.
  void cmbLanguage_Change();
  void cmdDir_Click();
  void cmdDir2_Click();
  void cmdWSDL_Click();
  void cmdExit_Click();
  // Save: checks, writes and publishes; the dialog stays open.
  void cmdModify_Click();

 protected:
  // Enter on a focused button presses it.
  void keyPressEvent(QKeyEvent* event) override;
  // Fits the dialog to the screen it is shown on.
  void showEvent(QShowEvent* event) override;

 private:
  void BuildForm();
  // Lays the rows out for the captions now shown: the design positions where
  // a caption fits, a label widened into its field (or a button column
  // widened within its frame) where it does not.
  void FitCaptions();
  // Gives a control of the caption table its caption: the window title, a
  // label's text followed by ':', or a button's text. Invalid for any other
  // control, which is left unchanged.
  base::Status SetCaption(QWidget* control, const QString& caption);
  void PickFolderInto(QLineEdit* box);
  // Runs `step`; a failure is shown with the critical icon.
  template <typename Step>
  void Guard(Step&& step);
  void Save();
  // Sets the combo's text; the change runs the language handler.
  void SetLanguageText(const QString& text);

  // The form at its design size, inside a scroll area that the dialog fits to
  // the screen.
  QScrollArea* scroll_ = nullptr;
  QWidget* canvas_ = nullptr;
  QFrame* frame1_ = nullptr;
  QFrame* frame2_ = nullptr;
  QFrame* frame3_ = nullptr;
  QFrame* frame5_ = nullptr;

  QLabel* label1_ = nullptr;
  QLabel* label2_ = nullptr;
  QLabel* label3_ = nullptr;
  QLabel* label4_ = nullptr;
  QLabel* label5_ = nullptr;
  QLabel* label6_ = nullptr;
  QLabel* label8_ = nullptr;
  QLabel* label9_ = nullptr;
  QLabel* label10_ = nullptr;
  QLabel* label11_ = nullptr;
  QLabel* label12_ = nullptr;
  QLabel* label14_ = nullptr;
  QLabel* label15_ = nullptr;
  QLabel* label16_ = nullptr;

  QLineEdit* txt_smtp_server_ = nullptr;
  QLineEdit* txt_smtp_port_ = nullptr;
  QCheckBox* chk_need_check_ = nullptr;
  QLineEdit* txt_encoding_ = nullptr;
  QLineEdit* txt_mail_user_ = nullptr;
  QLineEdit* txt_mail_password_ = nullptr;
  QLineEdit* txt_mail_from_ = nullptr;
  QLineEdit* txt_model_dir_ = nullptr;
  QPushButton* cmd_dir_ = nullptr;
  QLineEdit* txt_file_path_ = nullptr;
  QPushButton* cmd_dir2_ = nullptr;
  QLineEdit* txt_url_path_ = nullptr;
  QCheckBox* chk_attachment_or_url_ = nullptr;
  QLineEdit* txt_overtime_days_ = nullptr;
  QLineEdit* txt_interval_ = nullptr;
  QLineEdit* txt_socket_server_ = nullptr;
  QLineEdit* txt_socket_port_ = nullptr;
  QComboBox* cmb_language_ = nullptr;
  QCheckBox* chk_auto_start_service_ = nullptr;
  QPushButton* cmd_wsdl_ = nullptr;
  QPushButton* cmd_modify_ = nullptr;
  QPushButton* cmd_exit_ = nullptr;
};

// True when `text` is a number for the Timeout Days check: spaces around it
// allowed, an optional sign, digits with an optional '.' fraction and an
// optional exponent; the empty text is not a number. Stores its value.
bool ParseDaysNumber(const std::string& text, double* value);

// What fSetting_Show does: shows a freshly loaded settings dialog modally and
// returns success when it has been closed. Fails with "The settings dialog
// needs a display." when no display is available, or the same followed by
// ": " and the reason when no platform can start (nothing is shown then, so a
// process without a display never blocks or ends), and with "The settings
// dialog is already shown." when called while a settings dialog is open.
base::Status ShowSettingDialog();

// The settings form (base/settings_form.h) that shows this dialog, for the
// environment.
base::SettingsForm& SettingsDialogForm();

}  // namespace tarvo::ui::dialogs
