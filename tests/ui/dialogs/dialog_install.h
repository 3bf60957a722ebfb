// A temporary installation for dialog tests: log/, the model database and the
// form icon in a fresh folder that becomes the install folder; the per-user
// key file goes into the same folder.
#pragma once

#include "base/process_state.h"
#include "store/database.h"
#include "tests/support/temp_dir.h"
#include "ui/dialogs/folder_picker.h"
#include "ui/dialogs/qt_runtime.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarvo::ui::dialogs::test {

// Lays out the installation in `root` and makes it the process's install
// folder; returns that folder (ending with '/').
inline std::string PrepareDialogInstall(const testing::TempDir& root) {
  const std::string folder = root.path().string() + "/";
  std::filesystem::create_directories(folder + "log");
  std::filesystem::create_directories(folder + "Icon");
  std::filesystem::copy_file(TARVO_MODEL_DB, folder + "tarvo_Excel_Report_Model.mdb");
  std::filesystem::copy_file(TARVO_ICON_FILE, folder + "Icon/home.ico");
  setenv("XDG_CONFIG_HOME", (folder + "config").c_str(), 1);
  base::State().install_folder = folder;
  return folder;
}

// A fixture for dialog tests: the Qt application, a fresh state and
// installation with its local database open, and the folder picker on the
// toolkit's own dialog starting in the install folder.
class DialogInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EnsureApplication());
    base::ResetState();
    folder_ = PrepareDialogInstall(root_);
    ASSERT_TRUE(store::fOpen_DB());
    FolderPicker::Instance().SetOptionsForTesting({true, QString::fromStdString(folder_)});
  }

  void TearDown() override {
    FolderPicker::Instance().SetOptionsForTesting({});
    base::State().go_WebService.reset();
    store::CloseDB();
    base::ResetState();
  }

  testing::TempDir root_{"tarvo-dialogs"};
  std::string folder_;
};

}  // namespace tarvo::ui::dialogs::test
