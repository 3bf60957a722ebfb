// The endpoint list dialog (frmWSDL): a grid of up to 100 report service
// endpoints (URL and language), loaded from the local table Excel_WSDL and
// saved back as a whole. Saving pushes the socket settings to every listed
// service, and every load makes the first endpoint the current one (gs_WSDL
// and the stored WSDL setting).
//
// Every action catches its own failures and shows the description with the
// critical icon; messages go through base::CurrentMessageBoxes().
// Threading: Qt's GUI thread only.
#pragma once

#include "base/status.h"

#include <QDialog>
#include <QSize>

#include <string>

class QComboBox;
class QKeyEvent;
class QShowEvent;
class QPushButton;
class QTableWidget;

namespace tarvo::ui::dialogs {

// Grid columns, left to right.
enum EndpointColumn : int {
  kPkNoColumn = 0,
  kWsdlColumn,
  kRevertColumn,
  kCharsetColumn,
  kRefreshColumn,
  kClearColumn,
  kEndpointColumnCount
};
inline constexpr int kEndpointRows = 100;
// Longest text a WSDL or Charset cell takes.
inline constexpr int kEndpointCellMaxLength = 500;
// The endpoint a row's Revert button puts into its WSDL cell.
inline constexpr char kDefaultEndpoint[] = "http://localhost:8888/tarvo_WebService/MyWebService";

class EndpointDialog : public QDialog {
  Q_OBJECT

 public:
  // Form load: button captions (terms 104, 108), the grid filled from
  // Excel_WSDL, the icon. A failure ends the load at that step and is shown.
  explicit EndpointDialog(QWidget* parent = nullptr);
  ~EndpointDialog() override;

  // Lays the grid out afresh (columns, 100 empty rows, buttons, lists).
  void fInit_Grid();
  // Lays the grid out, fills it from Excel_WSDL in the order returned, and
  // makes the first endpoint current (gs_WSDL, setting WSDL). A failure when
  // the local database, a WSDL value or a grid cell is missing.
  base::Status fLoad_WSDL();
  // The TAB-separated language names the current service (gs_WSDL) knows, in
  // its order; the empty string when there is no current service or on any
  // failure. Never throws, never shows a message.
  static std::string fGet_Charset_List();

  // The handlers: Save, Exit, and a click on a button cell of the grid. A
  // click on Save while a save is running is ignored.
  void cmdModify_Click();
  void cmdExit_Click();
  void vaSpread1_ButtonClicked(int column, int row);

  // The widgets, for tests and for the settings dialog's layout.
  QTableWidget* grid() const { return grid_; }
  QPushButton* saveButton() const { return cmd_modify_; }
  QPushButton* exitButton() const { return cmd_exit_; }

  // Texts of a data row (row 1 to 100), as the grid holds them now.
  QString CellText(int row, EndpointColumn column) const;
  // The items of a row's Charset drop-down list.
  QStringList CharsetItems(int row) const;

 protected:
  // Enter on a focused button (a grid button included) presses it.
  void keyPressEvent(QKeyEvent* event) override;
  // Fits the dialog to the screen it is shown on.
  void showEvent(QShowEvent* event) override;

 private:
  void FormLoad();
  // Column widths for the captions now shown (at least the design widths),
  // and the dialog as wide as the grid's columns where the screen allows.
  void FitColumns();
  // The Charset drop-down of a data row; not found when the grid has none there.
  base::Result<QComboBox*> CharsetCell(int row) const;
  // Sets a cell's text or a row's Charset list; not found when the grid has no
  // such cell.
  base::Status SetCellText(int row, EndpointColumn column, const QString& text);
  base::Status SetCharsetItems(int row, const QStringList& items);

  // True while a save runs: its statements let pending events run, and a
  // second click on Save handled then would interleave a second save with it.
  bool saving_ = false;
  // The size that shows every column of the grid.
  QSize content_size_{940, 600};
  QTableWidget* grid_ = nullptr;
  QPushButton* cmd_modify_ = nullptr;
  QPushButton* cmd_exit_ = nullptr;
};

// Shows frmWSDL modally over `parent` and returns when it has been closed.
// Without a display the dialog cannot be shown: a critical message says so
// and nothing changes.
void ShowEndpointDialog(QWidget* parent = nullptr);

}  // namespace tarvo::ui::dialogs
