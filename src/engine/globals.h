// Initialisation of the process-wide state: the install folder, fClear_Global
// and fLoad_Global. Neither routine throws.
#pragma once

#include "base/status.h"

#include <string>

namespace tarvo::engine {

// The install folder for a path given to fInit: the path with a trailing '/'
// added when missing; for the empty path the folder of the component library
// itself. Fails (not found) when that folder cannot be found.
base::Result<std::string> InstallFolderFor(const std::string& pPath);

// Folder (ending with '/') of the file that holds this code: the component
// library, or the program it is linked into. Fails (not found) when the
// system cannot tell.
base::Result<std::string> LibraryFolder();

// Empties the current job's PK_NO, releases go_WebService, empties gs_WSDL,
// gs_Socket_Server, gs_Socket_Port, the job's USER_ID, USER_NAME and NAME,
// gs_Char_Set, gs_Terms_Char_Set, the job's ORG_ID, ORG_NAME, LOC_ID and
// LOC_NAME, and the service password. Everything else is left as it is.
void fClear_Global();

// Loads WSDL, MAIL_SOCKET_SERVER, MAIL_SOCKET_PORT, MODEL_PATH and CHAR_SET
// (trimmed, "ENGLISH" when empty) into the gs_* values, copies the character
// set to gs_Terms_Char_Set, and loads the service password from the setting
// SERVICE_PASSWORD unless the environment variable TARVO_SERVICE_PASSWORD is
// set. A failure is logged and ends the load.
void fLoad_Global();

}  // namespace tarvo::engine
