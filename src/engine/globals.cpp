/*
 * Works out the install folder and fills or empties the settings held in the process-wide
 * base::State(). The folder lookups report failure through their Result, while fLoad_Global logs
 * an exception and returns normally. The load overwrites values one at a time, so a failure
 * part-way leaves a mix of new and earlier values.
 */
#include "engine/globals.h"

#include "base/log.h"
#include "base/process_state.h"
#include "store/settings.h"

#include <cstdlib>
#include <dlfcn.h>
#include <exception>
#include <filesystem>
#include <string_view>

namespace tarvo::engine {
namespace {

// Strips spaces only, so tabs and line breaks stay: "  A B " gives "A B", and a text of nothing
// but spaces gives the empty text.
std::string TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

base::Result<std::string> LibraryFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LibraryFolder), &info) == 0 || info.dli_fname == nullptr ||
      *info.dli_fname == '\0') {
    return base::Status::NotFound("the file of the component cannot be found");
  }
  std::error_code ec;
  std::filesystem::path file = std::filesystem::weakly_canonical(info.dli_fname, ec);
  // If the path cannot be resolved, the name reported by dladdr is used as it stands; without a
  // directory part it gives an empty folder, which is refused below.
  if (ec) file = info.dli_fname;
  std::string folder = file.parent_path().string();
  if (folder.empty()) {
    return base::Status::NotFound("the folder of the component file " + file.string() +
                                  " cannot be found");
  }
  // "/opt/a/lib.so" gives "/opt/a/", while a file directly in the root has the parent "/", which
  // must not get a second slash.
  if (folder.back() != '/') folder.push_back('/');
  return folder;
}

base::Result<std::string> InstallFolderFor(const std::string& pPath) {
  if (pPath.empty()) return LibraryFolder();
  std::string folder = pPath;
  if (folder.back() != '/') folder.push_back('/');
  return folder;
}

void fClear_Global() {
  base::ProcessState& s = base::State();
  s.job.PK_NO.clear();
  s.go_WebService.reset();
  s.gs_WSDL.clear();
  s.gs_Socket_Server.clear();
  s.gs_Socket_Port.clear();
  s.job.USER_ID.clear();
  s.job.USER_NAME.clear();
  s.job.NAME.clear();
  s.gs_Char_Set.clear();
  s.gs_Terms_Char_Set.clear();
  s.job.ORG_ID.clear();
  s.job.ORG_NAME.clear();
  s.job.LOC_ID.clear();
  s.job.LOC_NAME.clear();
  // The secret does not outlive the state it belongs to; fLoad_Global reloads it.
  s.gs_Service_Password.clear();
}

void fLoad_Global() {
  base::ProcessState& s = base::State();
  try {
    s.gs_WSDL = store::fRead_Setting("WSDL");
    s.gs_Socket_Server = store::fRead_Setting("MAIL_SOCKET_SERVER");
    s.gs_Socket_Port = store::fRead_Setting("MAIL_SOCKET_PORT");
    s.gs_Model_Path = store::fRead_Setting("MODEL_PATH");
    s.gs_Char_Set = TrimBlanks(store::fRead_Setting("CHAR_SET"));
    if (s.gs_Char_Set.empty()) s.gs_Char_Set = "ENGLISH";
    s.gs_Terms_Char_Set = s.gs_Char_Set;
    // A variable that is set but empty still wins over the stored setting, because only a null
    // pointer leads to the store.
    if (const char* env = std::getenv(base::kServicePasswordEnv)) {
      s.gs_Service_Password = env;
    } else {
      s.gs_Service_Password = store::fRead_Setting("SERVICE_PASSWORD");
    }
  } catch (const std::exception& e) {
    base::fWrite_Log(e.what());
  }
}

}  // namespace tarvo::engine
