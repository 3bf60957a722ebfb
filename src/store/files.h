// File checks and the temporary folder.
#pragma once

#include <string>

namespace tarvo::store {

// True when the file can be opened for reading.
bool fFile_Exist(const std::string& sPath);

// The user's temporary folder (TMPDIR, else /tmp), ending with '/'; the empty
// string when none can be determined.
std::string fGet_Temp_Path();

}  // namespace tarvo::store
