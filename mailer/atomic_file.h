// Writing a file so that its final name only ever holds complete contents: the
// text goes to a hidden temporary file (mode 0600) in the target folder, which
// is flushed; the caller then renames it into place and flushes the folder.
#pragma once

#include "base/status.h"

#include <filesystem>
#include <string>

namespace tarvo::mailer {

// Writes `text` to a new ".<stem>.XXXXXX" file in `folder` and flushes it.
// Its path, or an I/O failure (errno's text) with no file left behind.
base::Result<std::filesystem::path> WriteTempFile(const std::filesystem::path& folder,
                                                  const std::string& stem, const std::string& text);

// Flushes the folder's entries (after a rename into it); failures are ignored.
void SyncFolder(const std::filesystem::path& folder);

}  // namespace tarvo::mailer
