// The settings dialog (frmSetting): form, load, captions, language box, the
// small buttons, and the save with its checks.
#include "ui/dialogs/settings_dialog.h"

#include "base/message_box.h"
#include "base/process_state.h"
#include "store/settings.h"
#include "store/terms.h"
#include "sync/socket_settings.h"
#include "sync/terms_sync.h"
#include "ui/dialogs/call_progress.h"
#include "ui/dialogs/dialog_text.h"
#include "ui/dialogs/endpoint_dialog.h"
#include "ui/dialogs/folder_picker.h"
#include "ui/dialogs/form_fit.h"
#include "ui/dialogs/form_style.h"
#include "ui/dialogs/qt_event_pump.h"
#include "ui/dialogs/qt_message_boxes.h"
#include "ui/dialogs/qt_runtime.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <charconv>
#include <cstdint>
#include <exception>
#include <iterator>
#include <limits>
#include <string_view>
#include <system_error>

namespace tarvo::ui::dialogs {
namespace {

using base::State;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Trims the box's text, puts the trimmed text back into the box, returns it.
std::string TrimBox(QLineEdit* box) {
  const std::string trimmed = TrimSpaces(box->text().toStdString());
  if (Q(trimmed) != box->text()) box->setText(Q(trimmed));
  return trimmed;
}

std::string Flag(const QCheckBox* box) { return box->checkState() == Qt::Checked ? "Y" : "N"; }

// A child widget of `parent` named `name`, in twips relative to `parent`.
template <typename Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QString::fromLatin1(name));
  SetDesignGeometry(widget, QRect(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width),
                                  TwipsToPixels(height)));
  return widget;
}

QLabel* MakeLabel(QWidget* frame, const char* name, const char* caption, int left, int top,
                  int width) {
  auto* label = Place(new QLabel(QString::fromUtf8(caption), frame), name, left, top, width, 375);
  label->setFont(ControlFont());
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

QLineEdit* MakeBox(QWidget* frame, const char* name, int left, int top, int width) {
  auto* box = Place(new QLineEdit(frame), name, left, top, width, 375);
  box->setFont(ControlFont());
  return box;
}

QCheckBox* MakeCheck(QWidget* frame, const char* name, const char* caption, int left, int top,
                     int width) {
  auto* check =
      Place(new QCheckBox(QString::fromUtf8(caption), frame), name, left, top, width, 375);
  check->setFont(ControlFont());
  ApplyFormBackground(check);
  return check;
}

QPushButton* MakeButton(QWidget* frame, const char* name, const char* caption, int left, int top,
                        int width, int height, const QFont& font) {
  auto* button =
      Place(new QPushButton(QString::fromUtf8(caption), frame), name, left, top, width, height);
  button->setFont(font);
  // The form has no default button: Enter in a box saves or opens nothing
  // (Enter on a focused button presses it: keyPressEvent).
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

// An untitled frame: an etched outline around an inside of the form's colour.
QFrame* MakeFrame(QWidget* form, const char* name, int left, int top, int width, int height) {
  auto* frame = Place(new QFrame(form), name, left, top, width, height);
  frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
  ApplyFormBackground(frame);
  return frame;
}

// Room kept between a widened control and the edge of its frame, in twips.
constexpr int kFrameMarginTwips = 120;

// Row tops inside the frames, in twips.
constexpr int kMailRows[] = {240, 765, 1290, 1815, 2340, 2865};
constexpr int kPathRows[] = {300, 885, 1470};
constexpr int kServiceRows[] = {300, 885, 1470};

}  // namespace

frmSetting::frmSetting(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmSetting"));
  BuildForm();
}

frmSetting::~frmSetting() = default;

void frmSetting::BuildForm() {
  setWindowTitle(QStringLiteral("System Setting"));
  setFont(FormFont());
  ApplyFormBackground(this);

  // The form keeps its design size inside a scroll area; the dialog is as
  // large as the form where the screen allows, smaller (scrolling) elsewhere.
  canvas_ = new QWidget();
  canvas_->setObjectName(QStringLiteral("form"));
  ApplyFormBackground(canvas_);
  canvas_->setFixedSize(TwipsToPixels(11535), TwipsToPixels(8160));
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(false);
  scroll_->setWidget(canvas_);
  ApplyFormBackground(scroll_->viewport());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll_);
  setMaximumSize(canvas_->size());
  FitDialogToScreen(this, canvas_->size());

  QWidget* const form = canvas_;
  frame2_ = MakeFrame(form, "Frame2", 120, 120, 9855, 3375);
  frame3_ = MakeFrame(form, "Frame3", 120, 3600, 9855, 2055);
  frame1_ = MakeFrame(form, "Frame1", 120, 5760, 9855, 2055);
  frame5_ = MakeFrame(form, "Frame5", 10080, 120, 1335, 3375);

  // Mail server: label left, field right.
  constexpr int kLabelLeft = 120, kLabelWidth = 2600, kFieldLeft = 2850;
  constexpr int kFullWidth = 6800, kHalfWidth = 3000;
  label1_ = MakeLabel(frame2_, "Label1", "SMTP Server:", kLabelLeft, kMailRows[0], kLabelWidth);
  txt_smtp_server_ = MakeBox(frame2_, "txtSMTPServer", kFieldLeft, kMailRows[0], kFullWidth);
  label2_ = MakeLabel(frame2_, "Label2", "SMTP Port:", kLabelLeft, kMailRows[1], kLabelWidth);
  txt_smtp_port_ = MakeBox(frame2_, "txtSMTPPort", kFieldLeft, kMailRows[1], kHalfWidth);
  chk_need_check_ =
      MakeCheck(frame2_, "chkNeedCheck", "Need Authentication", kFieldLeft + kHalfWidth + 200,
                kMailRows[1], kFullWidth - kHalfWidth - 200);
  label5_ = MakeLabel(frame2_, "Label5", "Encoding:", kLabelLeft, kMailRows[2], kLabelWidth);
  txt_encoding_ = MakeBox(frame2_, "txtEncoding", kFieldLeft, kMailRows[2], kFullWidth);
  label3_ = MakeLabel(frame2_, "Label3", "Mail User:", kLabelLeft, kMailRows[3], kLabelWidth);
  txt_mail_user_ = MakeBox(frame2_, "txtMailUser", kFieldLeft, kMailRows[3], kFullWidth);
  label4_ = MakeLabel(frame2_, "Label4", "Password:", kLabelLeft, kMailRows[4], kLabelWidth);
  txt_mail_password_ = MakeBox(frame2_, "txtMailPassword", kFieldLeft, kMailRows[4], kFullWidth);
  txt_mail_password_->setEchoMode(QLineEdit::Password);
  // One "*" for every character.
  txt_mail_password_->setStyleSheet(
      QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
  label9_ = MakeLabel(frame2_, "Label9", "Mail From:", kLabelLeft, kMailRows[5], kLabelWidth);
  txt_mail_from_ = MakeBox(frame2_, "txtMailFrom", kFieldLeft, kMailRows[5], kFullWidth);

  // Paths: the first two rows end with a "..." button.
  constexpr int kPathWidth = 6150, kDotLeft = kFieldLeft + kPathWidth + 120, kDotWidth = 530;
  label14_ = MakeLabel(frame3_, "Label14", "Template Path:", kLabelLeft, kPathRows[0], kLabelWidth);
  txt_model_dir_ = MakeBox(frame3_, "txtModelDir", kFieldLeft, kPathRows[0], kPathWidth);
  cmd_dir_ =
      MakeButton(frame3_, "cmdDir", "...", kDotLeft, kPathRows[0], kDotWidth, 375, DotButtonFont());
  label10_ = MakeLabel(frame3_, "Label10", "File Path:", kLabelLeft, kPathRows[1], kLabelWidth);
  txt_file_path_ = MakeBox(frame3_, "txtFilePath", kFieldLeft, kPathRows[1], kPathWidth);
  cmd_dir2_ = MakeButton(frame3_, "cmdDir2", "...", kDotLeft, kPathRows[1], kDotWidth, 375,
                         DotButtonFont());
  label11_ = MakeLabel(frame3_, "Label11", "URL:", kLabelLeft, kPathRows[2], kLabelWidth);
  txt_url_path_ = MakeBox(frame3_, "txtURL_PATH", kFieldLeft, kPathRows[2], kFullWidth);
  // Part of the form, loaded and saved, but never shown to the operator.
  chk_attachment_or_url_ = MakeCheck(frame3_, "chkAttachmentOrURL", "Attachment  /  URL",
                                     kFieldLeft, kPathRows[2] + 420, kFullWidth);
  chk_attachment_or_url_->setVisible(false);

  // Service: three rows of two label-and-field pairs.
  constexpr int kLeftLabel = 120, kLeftLabelWidth = 2000, kLeftField = 2200, kLeftFieldWidth = 2550;
  constexpr int kRightLabel = 4900, kRightLabelWidth = 2100, kRightField = 7100,
                kRightFieldWidth = 2550;
  label6_ =
      MakeLabel(frame1_, "Label6", "Timeout Days:", kLeftLabel, kServiceRows[0], kLeftLabelWidth);
  txt_overtime_days_ =
      MakeBox(frame1_, "txtOvertimeDays", kLeftField, kServiceRows[0], kLeftFieldWidth);
  label12_ = MakeLabel(frame1_, "Label12", "Interval(Second):", kRightLabel, kServiceRows[0],
                       kRightLabelWidth);
  txt_interval_ = MakeBox(frame1_, "txtInterval", kRightField, kServiceRows[0], kRightFieldWidth);
  label16_ =
      MakeLabel(frame1_, "Label16", "Socket Server:", kLeftLabel, kServiceRows[1], kLeftLabelWidth);
  txt_socket_server_ =
      MakeBox(frame1_, "txtSocket_Server", kLeftField, kServiceRows[1], kLeftFieldWidth);
  label15_ =
      MakeLabel(frame1_, "Label15", "Socket Port:", kRightLabel, kServiceRows[1], kRightLabelWidth);
  txt_socket_port_ =
      MakeBox(frame1_, "txtSocket_Port", kRightField, kServiceRows[1], kRightFieldWidth);
  label8_ = MakeLabel(frame1_, "Label8", "Charset:", kLeftLabel, kServiceRows[2], kLeftLabelWidth);
  cmb_language_ = Place(new QComboBox(frame1_), "cmbLanguage", kLeftField, kServiceRows[2],
                        kLeftFieldWidth, 375);
  cmb_language_->setFont(ControlFont());
  cmb_language_->setEditable(true);
  // The text is the operator's, letter by letter: no completion, and Enter
  // adds nothing to the list.
  cmb_language_->setCompleter(nullptr);
  cmb_language_->setInsertPolicy(QComboBox::NoInsert);
  // The list shows every name whole, also when the box is narrower.
  cmb_language_->view()->setTextElideMode(Qt::ElideNone);
  chk_auto_start_service_ =
      MakeCheck(frame1_, "chkAutoStart_Service", "Auto-Start Servcie", kRightLabel + 200,
                kServiceRows[2], kRightField + kRightFieldWidth - kRightLabel - 200);

  // The column of buttons.
  cmd_wsdl_ = MakeButton(frame5_, "cmdWSDL", "WSDL", 120, 300, 1095, 600, ControlFont());
  cmd_modify_ = MakeButton(frame5_, "cmdModify", "Save", 120, 1350, 1095, 600, ControlFont());
  cmd_exit_ = MakeButton(frame5_, "cmdExit", "Exit", 120, 2400, 1095, 600, ControlFont());

  // The operator's order through the fields.
  QWidget* const kTabOrder[] = {txt_smtp_server_,   txt_smtp_port_, chk_need_check_,
                                txt_encoding_,      txt_mail_user_, txt_mail_password_,
                                txt_mail_from_,     txt_model_dir_, cmd_dir_,
                                txt_file_path_,     cmd_dir2_,      txt_url_path_,
                                txt_overtime_days_, txt_interval_,  txt_socket_server_,
                                txt_socket_port_,   cmb_language_,  chk_auto_start_service_,
                                cmd_wsdl_,          cmd_modify_,    cmd_exit_};
  for (std::size_t i = 1; i < std::size(kTabOrder); ++i)
    setTabOrder(kTabOrder[i - 1], kTabOrder[i]);

  connect(cmb_language_, &QComboBox::editTextChanged, this, [this] { cmbLanguage_Change(); });
  connect(cmd_dir_, &QPushButton::clicked, this, [this] { cmdDir_Click(); });
  connect(cmd_dir2_, &QPushButton::clicked, this, [this] { cmdDir2_Click(); });
  connect(cmd_wsdl_, &QPushButton::clicked, this, [this] { cmdWSDL_Click(); });
  connect(cmd_modify_, &QPushButton::clicked, this, [this] { cmdModify_Click(); });
  connect(cmd_exit_, &QPushButton::clicked, this, [this] { cmdExit_Click(); });
}

template <typename Step>
void frmSetting::Guard(Step&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    base::CurrentMessageBoxes().Show(e.what(), base::Icon::kCritical);
  }
}

void frmSetting::Form_Load() {
  Guard([this] {
    {
      // The sync may wait on its service: visible after a second, and
      // cancellable (the form then opens with the cached or default captions).
      CallProgress progress(isVisible() ? this : nullptr, windowTitle());
      sync::fSync_Terms();
    }
    fSet_Caption();
    txt_model_dir_->setText(Q(State().gs_Model_Path));

    const struct {
      QLineEdit* box;
      const char* code;
      const char* default_text;  // for an empty value; nullptr: none
    } kBoxes[] = {
        {txt_socket_server_, "MAIL_SOCKET_SERVER", kDefaultSocketServer},
        {txt_socket_port_, "MAIL_SOCKET_PORT", kDefaultSocketPort},
        {txt_smtp_server_, "MAIL_SMTP_SERVER", nullptr},
        {txt_smtp_port_, "MAIL_SMTP_PORT", nullptr},
        {txt_encoding_, "MAIL_ENCODING", kDefaultEncoding},
    };
    for (const auto& field : kBoxes) {
      const std::string value = store::fRead_Setting(field.code);
      field.box->setText(Q(value.empty() && field.default_text ? field.default_text : value));
    }
    const auto tick = [](QCheckBox* box, const char* code) {
      box->setChecked(store::fRead_Setting(code) == "Y");
    };
    tick(chk_need_check_, "MAIL_NEED_CHECK");
    const std::pair<QLineEdit*, const char*> kPlain[] = {
        {txt_mail_user_, "MAIL_USER"},    {txt_mail_password_, "MAIL_PASSWORD"},
        {txt_mail_from_, "MAIL_FROM"},    {txt_file_path_, "MAIL_FILE_PATH"},
        {txt_url_path_, "MAIL_URL_PATH"},
    };
    for (const auto& [box, code] : kPlain) box->setText(Q(store::fRead_Setting(code)));
    tick(chk_attachment_or_url_, "MAIL_ATTACHMENT_URL");
    txt_interval_->setText(Q(store::fRead_Setting("MAIL_INTERVAL")));
    txt_overtime_days_->setText(Q(store::fRead_Setting("MAIL_OVERTIME_DAYS")));
    tick(chk_auto_start_service_, "MAIL_AUTO_START_SERVICE");

    {
      // Filling the list must not touch the caption language: only the text
      // set below is the operator's choice.
      const QSignalBlocker quiet(cmb_language_);
      cmb_language_->clear();
      for (const char* name : kLanguages) cmb_language_->addItem(QString::fromLatin1(name));
      cmb_language_->setCurrentIndex(-1);
      cmb_language_->setEditText(QString());
    }
    if (State().gs_Terms_Char_Set.empty()) State().gs_Terms_Char_Set = kDefaultLanguage;
    SetLanguageText(Q(State().gs_Terms_Char_Set));

    if (const base::Status icon = LoadFormIcon(this); !icon) {
      base::CurrentMessageBoxes().Show(icon.message(), base::Icon::kCritical);
    }
  });
}

base::Status frmSetting::SetCaption(QWidget* control, const QString& caption) {
  if (control == this) {
    setWindowTitle(caption);
  } else if (auto* label = qobject_cast<QLabel*>(control)) {
    label->setText(caption + QLatin1Char(':'));
  } else if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    button->setText(caption);
  } else {
    return base::Status::InvalidArgument("fSet_Caption: control " +
                                         control->objectName().toStdString() + " takes no caption");
  }
  return {};
}

void frmSetting::fSet_Caption() {
  Guard([this] {
    const struct {
      std::int16_t term;
      const char* text;
      QWidget* control;
    } kCaptions[] = {
        {16, "System Setting", this},
        {17, "Charset", label8_},
        {267, "Template Path", label14_},
        {104, "Save", cmd_modify_},
        {108, "Exit", cmd_exit_},
        {268, "SMTP Server", label1_},
        {269, "SMTP Port", label2_},
        {270, "Encoding", label5_},
        {263, "Need Authentication", chk_need_check_},
        {271, "Mail User", label3_},
        {25, "Password", label4_},
        {272, "Mail From", label9_},
        {273, "File Path", label10_},
        {274, "Attachment  /  URL", chk_attachment_or_url_},
        {276, "Socket Server", label16_},
        {277, "Socket Port", label15_},
        {278, "Interval(Second)", label12_},
        {281, "Timeout Days", label6_},
        {283, "Auto-Start Servcie", chk_auto_start_service_},
    };
    for (const auto& row : kCaptions) {
      if (const base::Status set = SetCaption(row.control, TermCaption(row.term, row.text)); !set) {
        base::CurrentMessageBoxes().Show(set.message(), base::Icon::kCritical);
        return;
      }
    }
    FitCaptions();
  });
}

void frmSetting::FitCaptions() {
  // Each label with the field it names, on the field's left.
  const std::pair<QWidget*, QWidget*> kRows[] = {
      {label1_, txt_smtp_server_},    {label2_, txt_smtp_port_},      {label5_, txt_encoding_},
      {label3_, txt_mail_user_},      {label4_, txt_mail_password_},  {label9_, txt_mail_from_},
      {label14_, txt_model_dir_},     {label10_, txt_file_path_},     {label11_, txt_url_path_},
      {label6_, txt_overtime_days_},  {label12_, txt_interval_},      {label16_, txt_socket_server_},
      {label15_, txt_socket_port_},   {label8_, cmb_language_},
  };
  for (const auto& [label, field] : kRows) {
    // The gap stays; a field keeps at least half its design width.
    const QRect design = DesignGeometry(label);
    const int gap = DesignGeometry(field).left() - (design.left() + design.width());
    WidenIntoNeighbour(label, design, CaptionWidth(label), field,
                       DesignGeometry(field).width() / 2, gap);
  }
  // The language box takes what its longest name needs from the room before
  // the check box beside it, which keeps its place.
  WidenIntoNeighbour(cmb_language_, cmb_language_->geometry(), CaptionWidth(cmb_language_),
                     chk_auto_start_service_, DesignGeometry(chk_auto_start_service_).width(),
                     TwipsToPixels(kFrameMarginTwips) / 2);
  cmb_language_->view()->setMinimumWidth(CaptionWidth(cmb_language_));
  const int margin = TwipsToPixels(kFrameMarginTwips);
  // Check boxes at the end of their row may also use the room up to the frame.
  WidenWithinParent(chk_need_check_, margin);
  WidenWithinParent(chk_attachment_or_url_, margin);
  if (CaptionWidth(chk_auto_start_service_) > chk_auto_start_service_->width()) {
    QRect rect = chk_auto_start_service_->geometry();
    rect.setRight(frame1_->width() - margin - 1);
    chk_auto_start_service_->setGeometry(rect);
  }
  FitButtonColumn(frame5_, {cmd_wsdl_, cmd_modify_, cmd_exit_});
}

void frmSetting::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FitDialogToScreen(this, canvas_->size());
}

void frmSetting::keyPressEvent(QKeyEvent* event) {
  if (PressFocusedButton(this, event)) return;
  QDialog::keyPressEvent(event);
}

void frmSetting::SetLanguageText(const QString& text) {
  if (cmb_language_->currentText() == text) return;
  cmb_language_->setEditText(text);
}

void frmSetting::cmbLanguage_Change() {
  Guard([this] {
    State().gs_Terms_Char_Set = cmb_language_->currentText().toStdString();
    fSet_Caption();
  });
}

void frmSetting::PickFolderInto(QLineEdit* box) {
  Guard([box] {
    FolderPicker& picker = FolderPicker::Instance();
    picker.CommandButton3_Click();
    // A cancelled pick gives the empty text, which empties the box too.
    box->setText(Q(picker.sDir()));
  });
}

void frmSetting::cmdDir_Click() { PickFolderInto(txt_model_dir_); }
void frmSetting::cmdDir2_Click() { PickFolderInto(txt_file_path_); }

void frmSetting::cmdWSDL_Click() {
  Guard([this] { ShowEndpointDialog(this); });
}

void frmSetting::cmdExit_Click() {
  Guard([this] { reject(); });
}

void frmSetting::cmdModify_Click() {
  Guard([this] { Save(); });
}

void frmSetting::Save() {
  auto& state = State();
  // Shows the message of `term` with `icon` and puts the cursor into `field`.
  const auto refuse = [](std::int16_t term, const char* text, base::Icon icon, QWidget* field) {
    base::CurrentMessageBoxes().Show(store::fGet_Terms_Name(term, text), icon);
    field->setFocus(Qt::OtherFocusReason);
  };

  std::string language = TrimSpaces(cmb_language_->currentText().toStdString());
  if (language.empty()) language = kDefaultLanguage;
  SetLanguageText(Q(language));
  store::fSave_Setting("CHAR_SET", language);
  state.gs_Terms_Char_Set = language;

  const std::string model_path = TrimBox(txt_model_dir_);
  if (model_path.empty())
    return refuse(253, "Please set Template Path!", base::Icon::kInformation, txt_model_dir_);
  store::fSave_Setting("MODEL_PATH", model_path);
  state.gs_Model_Path = model_path;

  const std::string smtp_server = TrimBox(txt_smtp_server_);
  if (smtp_server.empty()) {
    return refuse(254, "Please input SMTP Server!", base::Icon::kInformation, txt_smtp_server_);
  }
  store::fSave_Setting("MAIL_SMTP_SERVER", smtp_server);

  std::string smtp_port = TrimBox(txt_smtp_port_);
  if (smtp_port.empty()) {
    smtp_port = kDefaultSmtpPort;
    txt_smtp_port_->setText(Q(smtp_port));
  }
  store::fSave_Setting("MAIL_SMTP_PORT", smtp_port);

  const std::string encoding = TrimBox(txt_encoding_);
  if (encoding.empty())
    return refuse(255, "Please input Encoding", base::Icon::kInformation, txt_encoding_);
  store::fSave_Setting("MAIL_ENCODING", encoding);

  store::fSave_Setting("MAIL_NEED_CHECK", Flag(chk_need_check_));
  store::fSave_Setting("MAIL_QUERY_NEXT", "Y");
  store::fSave_Setting("MAIL_USER", TrimBox(txt_mail_user_));
  store::fSave_Setting("MAIL_PASSWORD", TrimBox(txt_mail_password_));

  const std::string mail_from = TrimBox(txt_mail_from_);
  if (mail_from.empty())
    return refuse(256, "Please input Mail From", base::Icon::kInformation, txt_mail_from_);
  store::fSave_Setting("MAIL_FROM", mail_from);

  std::string file_path = TrimBox(txt_file_path_);
  if (file_path.empty())
    return refuse(257, "Please set File Path", base::Icon::kInformation, txt_file_path_);
  if (file_path.back() != '/') {
    file_path.push_back('/');
    txt_file_path_->setText(Q(file_path));
  }
  store::fSave_Setting("MAIL_FILE_PATH", file_path);

  store::fSave_Setting("MAIL_URL_PATH", TrimBox(txt_url_path_));
  store::fSave_Setting("MAIL_ATTACHMENT_URL", Flag(chk_attachment_or_url_));
  store::fSave_Setting("MAIL_INTERVAL_TIME", "Y");
  store::fSave_Setting("MAIL_INTERVAL", TrimBox(txt_interval_));

  const std::string socket_server = TrimBox(txt_socket_server_);
  if (socket_server.empty()) {
    return refuse(258, "Please input Socket Server", base::Icon::kInformation, txt_socket_server_);
  }
  store::fSave_Setting("MAIL_SOCKET_SERVER", socket_server);
  state.gs_Socket_Server = socket_server;

  std::string socket_port = TrimBox(txt_socket_port_);
  if (socket_port.empty()) {
    socket_port = kDefaultSocketPort;
    txt_socket_port_->setText(Q(socket_port));
  }
  store::fSave_Setting("MAIL_SOCKET_PORT", socket_port);
  state.gs_Socket_Port = socket_port;

  // Timeout Days is checked and stored as typed, spaces and all.
  const std::string days = txt_overtime_days_->text().toStdString();
  double value = 0;
  if (!ParseDaysNumber(days, &value)) {
    return refuse(259, "Please set  Mail Overtime Days!", base::Icon::kCritical,
                  txt_overtime_days_);
  }
  if (!(value > 1.0)) {
    return refuse(260, "Mail Overtime Days more than 1!", base::Icon::kCritical,
                  txt_overtime_days_);
  }
  store::fSave_Setting("MAIL_OVERTIME_DAYS", days);
  store::fSave_Setting("MAIL_AUTO_START_SERVICE", Flag(chk_auto_start_service_));

  {
    CallProgress progress(this, windowTitle());
    sync::fSave_Socket_Setting();
  }
  base::CurrentMessageBoxes().Show(store::fGet_Terms_Name(46, "Modify Success!"),
                                   base::Icon::kInformation);
}

bool ParseDaysNumber(const std::string& text, double* value) {
  const std::string trimmed = TrimSpaces(text);
  std::string_view number = trimmed;
  bool negative = false;
  if (!number.empty() && (number.front() == '+' || number.front() == '-')) {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  // Digits with an optional fraction (at least one digit in all), then an
  // optional exponent: checked here so that from_chars sees nothing else
  // (no "inf", "nan" or hexadecimal forms).
  std::size_t i = 0, digits = 0;
  // Decimal magnitude of the mantissa: the position of its first non-zero
  // digit relative to the point (positive in the integer part). Only used to
  // tell a huge value from a tiny one when the double range is exceeded.
  long long magnitude = 0;
  bool nonzero_seen = false;
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < number.size() && is_digit(number[i])) {
    if (number[i] != '0') nonzero_seen = true;
    if (nonzero_seen) ++magnitude;
    ++i, ++digits;
  }
  if (i < number.size() && number[i] == '.') {
    ++i;
    while (i < number.size() && is_digit(number[i])) {
      if (!nonzero_seen) {
        if (number[i] != '0')
          nonzero_seen = true;
        else
          --magnitude;
      }
      ++i, ++digits;
    }
  }
  if (digits == 0) return false;
  long long exponent = 0;
  if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) {
      exponent_negative = number[i] == '-';
      ++i;
    }
    const std::size_t exponent_start = i;
    constexpr long long kExponentCap = 1'000'000'000;
    while (i < number.size() && is_digit(number[i])) {
      if (exponent < kExponentCap) exponent = exponent * 10 + (number[i] - '0');
      ++i;
    }
    if (i == exponent_start) return false;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != number.size()) return false;

  double parsed = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), parsed);
  if (error == std::errc::result_out_of_range) {
    // Beyond the range of a double: very large or very close to zero, as the
    // digits and the exponent together say.
    parsed = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (error != std::errc() || end != number.data() + number.size()) {
    return false;
  }
  *value = negative ? -parsed : parsed;
  return true;
}

base::Status ShowSettingDialog() {
  if (const base::Status app = EnsureApplication(); !app) {
    // "The settings dialog needs a display." or "...display: <why>".
    std::string text = base::kSettingsNeedDisplay;
    if (!app.message().empty()) {
      text.pop_back();
      text += ": " + app.message();
    }
    return base::Status::NotFound(std::move(text));
  }
  // One settings dialog at a time: a call that arrives while one is shown
  // (from events run by its modal loop) is refused instead of stacking a
  // second form that edits the same settings.
  static bool shown = false;
  if (shown) return base::Status::InvalidArgument("The settings dialog is already shown.");
  InstallQtMessageBoxes();
  InstallQtEventPump();
  shown = true;
  struct Reset {
    ~Reset() { shown = false; }
  } reset;
  frmSetting form;
  form.Form_Load();
  form.exec();
  return {};
}

base::SettingsForm& SettingsDialogForm() {
  struct Form final : base::SettingsForm {
    base::Status Show() override { return ShowSettingDialog(); }
  };
  static Form form;
  return form;
}

}  // namespace tarvo::ui::dialogs
