// Writing a file so that its final name only ever holds complete contents: the
// text goes to a hidden temporary file (mode 0600) in the target folder, which
// is flushed; the caller then renames it into place and flushes the folder.
// NewFile does the same for a name that must not exist yet, without creating
// a file under a name in the folder: workers that write into one folder at the
// same time do not take turns on the folder while each new file is made.
#pragma once

#include "base/status.h"

#include <filesystem>
#include <string>
#include <utility>

namespace tarvo::mailer {

// Writes `text` to a new ".<stem>.XXXXXX" file in `folder` and flushes it.
// Its path, or an I/O failure (errno's text) with no file left behind.
base::Result<std::filesystem::path> WriteTempFile(const std::filesystem::path& folder,
                                                  const std::string& stem, const std::string& text);

// Flushes the folder's entries (after a rename into it); failures are ignored.
void SyncFolder(const std::filesystem::path& folder);

// A flushed file (mode 0600) in a folder that has no name there yet: an
// unnamed file (O_TMPFILE) where the file system makes them, otherwise a
// hidden ".<stem>.XXXXXX" file. A file never named is removed when the object
// goes.
class NewFile {
 public:
  enum class Kind { kUnnamedWherePossible, kHidden };
  // Writes `text` into a new file in `folder`; an I/O failure (errno's text)
  // leaves nothing behind. kHidden always takes the hidden name.
  static base::Result<NewFile> Write(const std::filesystem::path& folder, const std::string& stem,
                                     const std::string& text,
                                     Kind kind = Kind::kUnnamedWherePossible);
  NewFile(NewFile&& other) noexcept;
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile();

  // Gives the file the name `target` in its folder unless a file has that
  // name: 0, or errno (EEXIST when the name is taken). Once named, the file
  // stays.
  int Name(const std::filesystem::path& target);

 private:
  NewFile(int fd, std::filesystem::path temp) : fd_(fd), temp_(std::move(temp)) {}

  int fd_ = -1;                 // open while unnamed
  std::filesystem::path temp_;  // the hidden name, when the file has one
};

}  // namespace tarvo::mailer
