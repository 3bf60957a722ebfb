// A temporary installation for dialog tests: log/, the model database and the
// form icon in a fresh folder that becomes the install folder; the per-user
// key file goes into the same folder.
#pragma once

#include "base/process_state.h"
#include "tests/support/temp_dir.h"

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
  engine::State().install_folder = folder;
  return folder;
}

}  // namespace tarvo::ui::dialogs::test
