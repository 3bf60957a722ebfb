// The folder picker: the standard open-file dialog with the proposed name
// "dir"; the folder of whatever path the operator confirms is the result.
#include "ui/dialogs/folder_picker.h"

#include "base/message_box.h"
#include "ui/dialogs/qt_runtime.h"

#include <QApplication>
#include <QFileDialog>
#include <QStringList>

#include <exception>

namespace tarvo::ui::dialogs {

FolderPicker& FolderPicker::Instance() {
  static FolderPicker* picker = new FolderPicker();  // frmSaveFile: kept for the process
  return *picker;
}

void FolderPicker::CommandButton3_Click() { s_dir_ = fGetDir(); }

std::string FolderPicker::fGetDir() {
  try {
    if (const base::Status app = EnsureApplication(); !app) {
      base::CurrentMessageBoxes().Show("The file dialog cannot be shown: " + NoDisplayReason(app),
                                       base::Icon::kCritical);
      return {};
    }
    QFileDialog dialog(QApplication::activeModalWidget());
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // Any name may be confirmed, the proposed one included, which need not exist.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QStringLiteral("All Files (*)"));
    if (options_.non_native) dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (!options_.start_folder.isEmpty()) dialog.setDirectory(options_.start_folder);
    dialog.selectFile(QStringLiteral("dir"));
    if (dialog.exec() != QDialog::Accepted) return {};  // the operator cancelled
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) return {};
    return FolderOfPath(files.front().toStdString());
  } catch (const std::exception& e) {
    base::CurrentMessageBoxes().Show(e.what(), base::Icon::kCritical);
  } catch (...) {
    base::CurrentMessageBoxes().Show("The file dialog failed for an unknown reason",
                                     base::Icon::kCritical);
  }
  return {};
}

std::string FolderOfPath(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace tarvo::ui::dialogs
