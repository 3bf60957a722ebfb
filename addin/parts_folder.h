// The folder where libxlsxwriter keeps a workbook's temporary parts while it
// writes it (the rows of the constant-memory worksheet, then every XML part
// before it goes into the zip; each file is removed right after it is made).
// These are about twenty files per report: on a disk file system each one
// costs an inode allocation, which becomes the bulk of a small report's time
// when several hosts write reports at once. A memory file system (tmpfs,
// ramfs) makes them cheap, so a report whose parts are known to stay small
// keeps them there; any other report, or a machine without a usable memory
// folder, keeps them in TMPDIR as before.
//
// Whether the parts stay small must be known before the first row is
// written, so it is judged from an upper bound derived from the size of the
// service's answer (WorkbookPartsBound), never from the rows themselves.
// Thread-safe (no state).
#pragma once

#include "report_model.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::addin {

// What a folder offers for the parts.
struct FolderFacts {
  bool in_memory = false;  // tmpfs or ramfs
  bool writable = false;   // this process may create files in it
  std::uint64_t free_bytes = 0;
};

// How folders are inspected; the seam for tests.
class FolderProbe {
 public:
  virtual ~FolderProbe() = default;
  // The facts of folder; nullopt when it does not exist or is no folder.
  virtual std::optional<FolderFacts> Inspect(const std::string& folder) const = 0;
};

// statfs(2) for the kind of file system and its free space, access(2) for
// the right to create files.
const FolderProbe& SystemFolderProbe();

// The most a report may keep in a memory folder, whatever the folder's free
// space; a larger bound keeps the parts in TMPDIR.
inline constexpr std::uint64_t kMostPartsInMemory = 64ull << 20;

// Where to look for a memory folder, in order, and how.
struct PartsFolderPolicy {
  std::vector<std::string> candidates;  // absolute folders
  const FolderProbe* probe = &SystemFolderProbe();
  std::uint64_t most_in_memory = kMostPartsInMemory;
};

// The production policy: $XDG_RUNTIME_DIR (when set and absolute), then
// /dev/shm.
PartsFolderPolicy DefaultPartsFolderPolicy();

// The most bytes the temporary parts of a workbook can hold at once for an
// answer of payload_chars characters of Base64 text, the model's title and
// columns, and a subtitle of subtitle_bytes; saturates at UINT64_MAX.
std::uint64_t WorkbookPartsBound(std::uint64_t payload_chars, const ReportModel& model,
                                 std::uint64_t subtitle_bytes);

// The first candidate that is in memory, writable, and has room for
// parts_bound (at most policy.most_in_memory, and at most half of its free
// space); nullopt to keep the parts in TMPDIR.
std::optional<std::string> ChoosePartsFolder(std::uint64_t parts_bound,
                                             const PartsFolderPolicy& policy);

}  // namespace tarvo::addin
