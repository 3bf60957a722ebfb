// fFile_Exist and fGet_Temp_Path of files.h.
#include "store/files.h"

#include "base/log.h"

#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::store {

bool fFile_Exist(const std::string& sPath) {
  // Asks for read access instead of opening the file: opening and closing a
  // descriptor of a database this process has open would drop SQLite's locks.
  struct stat st {};
  if (sPath.empty() || ::stat(sPath.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  return ::faccessat(AT_FDCWD, sPath.c_str(), R_OK, AT_EACCESS) == 0;
}

std::string fGet_Temp_Path() {
  try {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string path = (tmpdir && *tmpdir) ? tmpdir : "/tmp";
    if (path.back() != '/') path.push_back('/');
    return path;
  } catch (const std::exception& e) {
    base::fWrite_Log(e.what());
    return "";
  }
}

}  // namespace tarvo::store
