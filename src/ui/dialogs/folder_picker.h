// The folder picker (frmSaveFile): the operator confirms a file name in the
// standard open-file dialog, proposed as "dir", and the folder part of the
// confirmed path, ending with '/', is the result. The host object is created
// on first use and kept for the rest of the process; it is never shown itself.
//
// Threading: Qt's GUI thread only.
#pragma once

#include <QString>

#include <memory>
#include <string>

class QFileDialog;

namespace tarvo::ui::dialogs {

class FolderPicker {
 public:
  // The process-wide picker (frmSaveFile), created on first use.
  static FolderPicker& Instance();

  // Runs the picker and keeps its result in sDir: the folder of the confirmed
  // path, or the empty string after a cancel or a failure (a failure other than
  // a cancel also shows its description with the critical icon).
  void CommandButton3_Click();

  // The result of the last run; empty before the first run.
  const std::string& sDir() const { return s_dir_; }

  // Options for tests: the non-native Qt dialog (so QTest can drive it) and
  // the folder it opens in (empty: where the dialog chooses).
  struct Options {
    bool non_native = false;
    QString start_folder;
  };
  void SetOptionsForTesting(Options options) { options_ = std::move(options); }

 private:
  FolderPicker() = default;
  std::string fGetDir();

  Options options_;
  std::string s_dir_;
};

// The folder part of a confirmed path: everything up to and including its last
// '/'; the empty string when it holds none.
std::string FolderOfPath(const std::string& path);

}  // namespace tarvo::ui::dialogs
