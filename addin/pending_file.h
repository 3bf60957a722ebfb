// A report file that is being written and only appears under its final name
// when it is complete. Where the file system allows it the file has no name
// at all while it is written (O_TMPFILE), so a host that is killed or crashes
// half-way leaves nothing behind; elsewhere it is a hidden temporary name
// beside the final one (".<name>.XXXXXX"), removed on every failure that
// lets this process go on. Either way the file has mode 0600 (reports may
// hold confidential data) and Commit() makes it durable before it gives it
// the final name (linked there when the name is new, else renamed over the
// older file). Not thread-safe; one object per report.
#pragma once

#include "base/status.h"

#include <memory>
#include <string>

namespace tarvo::addin {

class PendingFile {
 public:
  // Reserves the file for final_path in that folder; an I/O failure saying
  // why when no file can be created there.
  static base::Result<std::unique_ptr<PendingFile>> Create(const std::string& final_path);

  ~PendingFile();  // removes the file unless Commit() succeeded
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // The name under which this process writes the content (opened, truncated
  // and written by the caller; for an unnamed file a /proc/self/fd path).
  const std::string& write_path() const { return write_path_; }

  // Flushes the content to disk and puts it under the final name, replacing
  // an older file of that name. On failure an I/O failure saying why; the
  // final name is then untouched.
  base::Status Commit();

 private:
  PendingFile(std::string final_path, int fd, std::string temp_path);

  std::string final_path_;
  int fd_;                 // the file, open for the whole time
  std::string temp_path_;  // the temporary name, empty for an unnamed file
  std::string write_path_;
  bool committed_ = false;
};

}  // namespace tarvo::addin
