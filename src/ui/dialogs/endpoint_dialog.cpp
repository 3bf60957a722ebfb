// The endpoint list dialog: a QTableWidget holds the 100 grid rows; the WSDL
// and PK_NO cells are items, the Charset cells editable combo boxes, and the
// Revert, Refresh and Clear cells push buttons.
#include "ui/dialogs/endpoint_dialog.h"

#include "base/message_box.h"
#include "base/process_state.h"
#include "codec/payload.h"
#include "codec/rowset.h"
#include "store/database.h"
#include "store/settings.h"
#include "store/sql_text.h"
#include "sync/socket_settings.h"
#include "tarvo/clsws_zuRPT_OC4J.h"
#include "ui/dialogs/call_progress.h"
#include "ui/dialogs/dialog_text.h"
#include "ui/dialogs/form_fit.h"
#include "ui/dialogs/form_style.h"
#include "ui/dialogs/qt_event_pump.h"
#include "ui/dialogs/qt_message_boxes.h"
#include "ui/dialogs/qt_runtime.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::ui::dialogs {
namespace {

// Pixels behind the grid's units: a width unit is about one character of the
// grid font, a height unit one pixel.
constexpr int kWidthUnitPixels = 8;
constexpr int kRowHeight = 20;
// Column widths in width units: 62 stands for 62 * 8 = 496 pixels, which FitColumns raises when
// the heading needs more.
constexpr int kWsdlWidth = 62;
constexpr int kButtonWidth = 8;
constexpr int kCharsetWidth = 25;

// Run by the report service, not by the local database.
constexpr char kCharsetQuery[] = "select char_set from excel_charset";

QString Q(const std::string& text) { return QString::fromStdString(text); }

// Editors of the WSDL cells take at most kEndpointCellMaxLength characters.
class LimitedTextDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The limit holds for typing only. SetCellText writes to the item directly and does not pass
  // through this editor.
  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override {
    QWidget* editor = QStyledItemDelegate::createEditor(parent, option, index);
    if (auto* line = qobject_cast<QLineEdit*>(editor)) line->setMaxLength(kEndpointCellMaxLength);
    return editor;
  }
};

// The message boxes of the save carry only the text and the OK button.
void ShowPlain(const std::string& text) {
  base::CurrentMessageBoxes().Show(text, base::Icon::kNone);
}

void ShowFailure(const std::exception& e) {
  base::CurrentMessageBoxes().Show(e.what(), base::Icon::kCritical);
}

}  // namespace

// Builds the widgets first and loads last, because FormLoad fills the grid and captions the
// buttons created here. FormLoad turns standard exceptions into messages, so after a failed load
// the dialog still opens, with whatever the grid holds by then.
EndpointDialog::EndpointDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmWSDL"));
  setWindowTitle(QStringLiteral("WSDL"));
  setModal(true);

  grid_ = new QTableWidget(this);
  grid_->setObjectName(QStringLiteral("vaSpread1"));
  // A view does not take ownership of its delegate, so the grid is given as its parent to delete
  // it.
  grid_->setItemDelegateForColumn(kWsdlColumn, new LimitedTextDelegate(grid_));
  cmd_modify_ = new QPushButton(this);
  cmd_modify_->setObjectName(QStringLiteral("cmdModify"));
  cmd_modify_->setAutoDefault(false);
  cmd_exit_ = new QPushButton(this);
  cmd_exit_->setObjectName(QStringLiteral("cmdExit"));
  cmd_exit_->setAutoDefault(false);

  auto* buttons = new QHBoxLayout();
  buttons->addStretch();
  buttons->addWidget(cmd_modify_);
  buttons->addWidget(cmd_exit_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(grid_);
  layout->addLayout(buttons);

  connect(cmd_modify_, &QPushButton::clicked, this, [this] { cmdModify_Click(); });
  connect(cmd_exit_, &QPushButton::clicked, this, [this] { cmdExit_Click(); });

  FormLoad();
}

EndpointDialog::~EndpointDialog() = default;

void EndpointDialog::FormLoad() {
  try {
    cmd_modify_->setText(TermCaption(104, "Save"));
    cmd_exit_->setText(TermCaption(108, "Exit"));
    if (const base::Status loaded = fLoad_WSDL(); !loaded) {
      base::CurrentMessageBoxes().Show(loaded.message(), base::Icon::kCritical);
      return;
    }
    if (const base::Status icon = LoadFormIcon(this); !icon) {
      base::CurrentMessageBoxes().Show(icon.message(), base::Icon::kCritical);
    }
  } catch (const std::exception& e) {
    ShowFailure(e);
  }
}

// Rebuilds the grid from nothing. It runs on every load, the one after a save included, so item
// and widget pointers taken before a load are no longer valid after it.
void EndpointDialog::fInit_Grid() {
  grid_->clear();
  // Dropping to zero rows and columns removes the old combo boxes and buttons too, along with
  // their click connections.
  grid_->setColumnCount(0);
  grid_->setRowCount(0);

  grid_->setColumnCount(kEndpointColumnCount);
  grid_->setRowCount(kEndpointRows);
  grid_->verticalHeader()->setDefaultSectionSize(kRowHeight);
  grid_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  for (int row = 0; row < kEndpointRows; ++row) grid_->setRowHeight(row, kRowHeight);

  const QString revert = TermCaption(45, "Revert");
  const QString refresh = TermCaption(43, "Refresh");
  const QString clear = TermCaption(131, "Clear");
  // Labels are assigned by position, so this list has to follow the column numbers. The three
  // button columns have empty headings because each button carries its own caption.
  grid_->setHorizontalHeaderLabels({QStringLiteral("PK_NO"), QStringLiteral("WSDL"), QString(),
                                    TermCaption(17, "Charset"), QString(), QString()});

  QStringList charsets;
  for (const char* name : kLanguages) charsets << QString::fromLatin1(name);

  for (int row = 0; row < kEndpointRows; ++row) {
    auto* pk_no = new QTableWidgetItem();
    // PK_NO is for display only: a save numbers the entries by their grid row and does not read
    // this cell.
    pk_no->setFlags(pk_no->flags() & ~Qt::ItemIsEditable);
    grid_->setItem(row, kPkNoColumn, pk_no);
    grid_->setItem(row, kWsdlColumn, new QTableWidgetItem());

    auto* combo = new QComboBox();
    // Editable, so a language outside the list can be typed or loaded; NoInsert keeps such text
    // from joining the list. Index -1 with empty text leaves a fresh row blank instead of showing
    // the first language.
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->lineEdit()->setMaxLength(kEndpointCellMaxLength);
    combo->addItems(charsets);
    combo->setCurrentIndex(-1);
    combo->setEditText(QString());
    grid_->setCellWidget(row, kCharsetColumn, combo);

    const struct {
      EndpointColumn column;
      const QString* label;
    } kButtons[] = {{kRevertColumn, &revert}, {kRefreshColumn, &refresh}, {kClearColumn, &clear}};
    for (const auto& b : kButtons) {
      auto* button = new QPushButton(*b.label);
      button->setAutoDefault(false);
      const int column = b.column;
      // The handlers and cell helpers count rows from 1, Qt from 0. The lambda copies both
      // numbers, as the loop variables are gone when a click arrives.
      const int grid_row = row + 1;
      connect(button, &QPushButton::clicked, this,
              [this, column, grid_row] { vaSpread1_ButtonClicked(column, grid_row); });
      grid_->setCellWidget(row, b.column, button);
    }
  }

  // Needs the buttons in place, since the caption widths are measured on the first row.
  FitColumns();

  // Light lavender cells and headers, blue grid lines; the grid lines and the
  // row numbers are switched on.
  grid_->setStyleSheet(QStringLiteral(
      "QTableWidget { background-color: rgb(240,239,255); gridline-color: rgb(0,0,255); }"
      "QHeaderView::section { background-color: rgb(240,239,255); }"));
  grid_->setShowGrid(true);
  grid_->verticalHeader()->setVisible(true);
}

// Sets the column widths, then derives the dialog's preferred size from them. PK_NO has no entry
// in the table: it keeps the width it has, but counts in the total.
void EndpointDialog::FitColumns() {
  const struct {
    EndpointColumn column;
    int units;
  } kWidths[] = {{kWsdlColumn, kWsdlWidth},
                 {kRevertColumn, kButtonWidth},
                 {kCharsetColumn, kCharsetWidth},
                 {kRefreshColumn, kButtonWidth},
                 {kClearColumn, kButtonWidth}};
  QHeaderView* header = grid_->horizontalHeader();
  for (const auto& c : kWidths) {
    // The larger of the planned width and what the heading asks for. A button column starts from 8
    // * 8 = 64 pixels and grows below if its translated caption is longer.
    int width = std::max(c.units * kWidthUnitPixels, header->sectionSizeHint(c.column));
    // A button column is as wide as its caption needs (every row has the same one).
    if (QWidget* cell = grid_->cellWidget(0, c.column);
        cell != nullptr && qobject_cast<QPushButton*>(cell) != nullptr) {
      width = std::max(width, CaptionWidth(cell));
    }
    grid_->setColumnWidth(c.column, width);
  }
  // Wide enough for every column, the row numbers and the scroll bar.
  int columns = grid_->verticalHeader()->sizeHint().width() + 2 * grid_->frameWidth() +
                grid_->verticalScrollBar()->sizeHint().width();
  for (int column = 0; column < kEndpointColumnCount; ++column)
    columns += grid_->columnWidth(column);
  const QMargins margins = layout() != nullptr ? layout()->contentsMargins() : QMargins();
  // Kept in a member because showEvent fits the dialog again with the same size.
  content_size_ = QSize(columns + margins.left() + margins.right(), 600);
  FitDialogToScreen(this, content_size_);
}

void EndpointDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FitDialogToScreen(this, content_size_);
}

void EndpointDialog::keyPressEvent(QKeyEvent* event) {
  // A key that the focused button has taken must not reach QDialog, which has its own handling of
  // Enter and Escape.
  if (PressFocusedButton(this, event)) return;
  QDialog::keyPressEvent(event);
}

// Fills the grid in the order of the query result, whatever PK_NO says, and returns the first
// failure. The grid has been emptied by then, so a failure leaves it blank or filled only up to
// the row concerned.
base::Status EndpointDialog::fLoad_WSDL() {
  fInit_Grid();
  if (!store::fOpen_DB()) {
    return base::Status::Io("The local database " + store::WorkingDbPath() + " cannot be opened");
  }
  const base::Result<store::QueryResult> selected = sync::SelectEndpoints();
  if (!selected) return selected.status();
  const store::QueryResult& endpoints = *selected;
  base::ProcessState& state = base::State();
  // Stops at the grid's last row; further database rows are not shown.
  for (std::size_t n = 0; n < endpoints.rows.size() && n < static_cast<std::size_t>(kEndpointRows);
       ++n) {
    const int row = static_cast<int>(n) + 1;
    // WSDL is the one required column: without it the load ends with an error, while a missing
    // PK_NO or CHAR_SET shows as an empty cell.
    const std::optional<std::string> wsdl = endpoints.Value(n, "WSDL");
    if (!wsdl) {
      return base::Status::NotFound("Row " + std::to_string(row) +
                                    " of Excel_WSDL holds no WSDL value");
    }
    const std::pair<EndpointColumn, QString> cells[] = {
        {kPkNoColumn, Q(endpoints.Value(n, "PK_NO").value_or(""))},
        {kWsdlColumn, Q(*wsdl)},
        {kCharsetColumn, Q(endpoints.Value(n, "CHAR_SET").value_or(""))}};
    for (const auto& [column, text] : cells) {
      if (base::Status set = SetCellText(row, column, text); !set) return set;
    }
    // The first row becomes the current service and is stored as a setting. After a save this also
    // moves gs_WSDL back from the endpoint that the publication left it on.
    if (n == 0) {
      state.gs_WSDL = *wsdl;
      store::fSave_Setting("WSDL", *wsdl);
    }
  }
  return {};
}

// Returns the service's language names joined by tabs. The service asked is the one in gs_WSDL,
// whichever row's Refresh button was pressed. A blank gs_WSDL, an empty answer, unreadable data
// and an exception all give an empty string, so the caller cannot tell them apart and no message
// appears.
std::string EndpointDialog::fGet_Charset_List() {
  try {
    base::ProcessState& state = base::State();
    if (TrimSpaces(state.gs_WSDL).empty()) return {};
    if (!state.go_WebService) state.go_WebService = std::make_shared<clsws_zuRPT_OC4J>();
    // Held here so that a pending event replacing go_WebService cannot free it
    // under the running call.
    const std::shared_ptr<clsws_zuRPT_OC4J> service = state.go_WebService;
    const std::string zipped = service->wsm_Get_RstZipUnicode(kCharsetQuery, "0", "0", "");
    if (zipped.empty()) return {};
    codec::RowSetReader reader;
    if (!reader.Adopt(codec::fUnZip_Rst(zipped))) return {};
    std::string list;
    bool first = true;
    for (auto row = reader.FirstRow(); row; row = row->Next()) {
      // A flag rather than a test for an empty list, so that a blank first name keeps its place: a
      // blank followed by "THAI" gives a tab and then "THAI".
      if (!first) list += '\t';
      first = false;
      list += row->Column("CHAR_SET").value_or("");
    }
    return list;
  } catch (...) {
    return {};
  }
}

// Replaces the whole of Excel_WSDL with the grid's non-blank rows, publishes the socket settings
// to them and reloads the grid. The publication reads its endpoints from the table, so it has to
// come after the inserts.
void EndpointDialog::cmdModify_Click() {
  // Message boxes and waiting service calls process events, so another click could arrive while a
  // save is under way. The guard object below clears the flag on every way out, exceptions
  // included.
  if (saving_) return;
  saving_ = true;
  struct SavingDone {
    bool& flag;
    ~SavingDone() { flag = false; }
  } saving_done{saving_};
  try {
    struct Entry {
      int row;
      std::string wsdl;
      std::string charset;
    };
    std::vector<Entry> entries;
    // The grid is read completely before the table is touched, so a grid without a WSDL ends the
    // save with the old rows still stored.
    for (int row = 1; row <= kEndpointRows; ++row) {
      std::string wsdl = TrimSpaces(CellText(row, kWsdlColumn).toStdString());
      // This is how a cleared row leaves the table: it is skipped here and not inserted again
      // after the delete.
      if (wsdl.empty()) continue;
      entries.push_back(
          {row, std::move(wsdl), TrimSpaces(CellText(row, kCharsetColumn).toStdString())});
    }
    if (entries.empty()) {
      ShowPlain("Please input WSDL");
      return;
    }

    store::fOpen_DB();
    // When the old list cannot be removed the new rows would join it, so the
    // save stops with the table as it was.
    if (!store::fExecute_SQL("delete from Excel_WSDL")) {
      base::CurrentMessageBoxes().Show(
          "The endpoint list is not saved: the rows of Excel_WSDL cannot be replaced (delete from "
          "Excel_WSDL failed)",
          base::Icon::kCritical);
      return;
    }
    for (const Entry& entry : entries) {
      // The number stored is the grid row, so gaps remain: entries in rows 1 and 4 get PK_NO 1 and
      // 4. A blank language is stored as ENGLISH.
      const std::string language = entry.charset.empty() ? std::string("ENGLISH") : entry.charset;
      const std::string sql = std::string("insert into Excel_WSDL(") +
                              "PK_NO,WSDL,CHAR_SET) values(" + std::to_string(entry.row) + ",'" +
                              store::DoubleQuotes(entry.wsdl) + "','" +
                              store::DoubleQuotes(language) + "')";
      // A failed insert does not end the loop; the remaining entries are still tried.
      if (!store::fExecute_SQL(sql)) ShowPlain("Fail");
    }
    {
      // The block ends the call watch and closes its window before the grid is reloaded. One
      // object spans the whole publication, so a cancel applies to all of its calls.
      CallProgress progress(this, windowTitle());
      sync::fSave_Socket_Setting();
    }
    if (const base::Status loaded = fLoad_WSDL(); !loaded) {
      base::CurrentMessageBoxes().Show(loaded.message(), base::Icon::kCritical);
      return;
    }
    ShowPlain("Success");
  } catch (const std::exception& e) {
    ShowFailure(e);
  }
}

void EndpointDialog::cmdExit_Click() {
  try {
    // Closes without saving; edits since the last save are dropped with the grid.
    reject();
  } catch (const std::exception& e) {
    ShowFailure(e);
  }
}

// Carries out one press of a grid button. Revert and Clear change cells only, so the table keeps
// its old values until Save is pressed.
void EndpointDialog::vaSpread1_ButtonClicked(int column, int row) {
  try {
    if (row < 1 || row > kEndpointRows) return;
    base::Status done;
    switch (column) {
      case kRevertColumn:
        done = SetCellText(row, kWsdlColumn, QString::fromLatin1(kDefaultEndpoint));
        break;
      case kRefreshColumn: {
        QString list;
        {
          // The inner block takes the progress window down before the row's list changes or a
          // message is shown.
          CallProgress progress(this, windowTitle());
          list = Q(fGet_Charset_List());
        }
        // Splitting an empty string would give one empty entry, so an empty answer is turned into
        // an empty list explicitly.
        done = SetCharsetItems(row, list.isEmpty() ? QStringList() : list.split(QLatin1Char('\t')));
        break;
      }
      case kClearColumn:
        // Stops at the first cell that fails, so that a later success does not overwrite the
        // error. The choices in the Charset list stay; only its text is emptied.
        for (EndpointColumn cleared : {kPkNoColumn, kWsdlColumn, kCharsetColumn}) {
          done = SetCellText(row, cleared, QString());
          if (!done) break;
        }
        break;
      default:
        break;
    }
    if (!done) base::CurrentMessageBoxes().Show(done.message(), base::Icon::kCritical);
  } catch (const std::exception& e) {
    ShowFailure(e);
  }
}

// Takes a row counted from 1 and reads the cell by its kind: the text in a combo box, the caption
// of a button or the text of an item. A row outside the grid or a cell not yet created gives an
// empty string.
QString EndpointDialog::CellText(int row, EndpointColumn column) const {
  if (row < 1 || row > grid_->rowCount()) return {};
  if (column == kCharsetColumn) {
    auto* combo = qobject_cast<QComboBox*>(grid_->cellWidget(row - 1, column));
    return combo != nullptr ? combo->currentText() : QString();
  }
  if (auto* button = qobject_cast<QPushButton*>(grid_->cellWidget(row - 1, column)))
    return button->text();
  const QTableWidgetItem* item = grid_->item(row - 1, column);
  return item != nullptr ? item->text() : QString();
}

QStringList EndpointDialog::CharsetItems(int row) const {
  QStringList items;
  if (row < 1 || row > grid_->rowCount()) return items;
  if (auto* combo = qobject_cast<QComboBox*>(grid_->cellWidget(row - 1, kCharsetColumn))) {
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  }
  return items;
}

// Does no range check of its own: for a row outside the grid Qt returns no widget, which ends in
// the same NotFound. The combo box still belongs to the grid and lasts until the next rebuild.
base::Result<QComboBox*> EndpointDialog::CharsetCell(int row) const {
  auto* combo = qobject_cast<QComboBox*>(grid_->cellWidget(row - 1, kCharsetColumn));
  if (combo == nullptr) {
    return base::Status::NotFound("The grid has no Charset cell in row " + std::to_string(row));
  }
  return combo;
}

// Charset text is cut to kEndpointCellMaxLength, while text for the other columns goes in at full
// length. The button columns hold no items, so naming one of them gives NotFound.
base::Status EndpointDialog::SetCellText(int row, EndpointColumn column, const QString& text) {
  if (column == kCharsetColumn) {
    const base::Result<QComboBox*> combo = CharsetCell(row);
    if (!combo) return combo.status();
    (*combo)->setEditText(text.left(kEndpointCellMaxLength));
    return {};
  }
  QTableWidgetItem* item = grid_->item(row - 1, column);
  if (item == nullptr) {
    return base::Status::NotFound("The grid has no cell in row " + std::to_string(row));
  }
  item->setText(text);
  return {};
}

base::Status EndpointDialog::SetCharsetItems(int row, const QStringList& items) {
  const base::Result<QComboBox*> cell = CharsetCell(row);
  if (!cell) return cell.status();
  QComboBox* combo = *cell;
  // Clearing the combo box also empties its text, and filling it again selects the first entry.
  // The text is therefore saved here and put back last: a typed "KOREAN" stays even when the new
  // list lacks it.
  const QString text = combo->currentText();
  combo->clear();
  combo->addItems(items);
  combo->setCurrentIndex(-1);
  combo->setEditText(text);
  return {};
}

void ShowEndpointDialog(QWidget* parent) {
  try {
    // No widget can be created before the application object exists, so this check comes first,
    // and its failure is shown through whichever message boxes are current at that point.
    if (const base::Status app = EnsureApplication(); !app) {
      base::CurrentMessageBoxes().Show(
          "The endpoint list dialog cannot be shown: " + NoDisplayReason(app),
          base::Icon::kCritical);
      return;
    }
    // Installed before the dialog is constructed, because its constructor already loads the list
    // and may have to show a message.
    InstallQtMessageBoxes();
    InstallQtEventPump();
    EndpointDialog dialog(parent);
    dialog.exec();
  } catch (const std::exception& e) {
    ShowFailure(e);
  }
}

}  // namespace tarvo::ui::dialogs
