// Compaction of a database file, and its seam: tests pause it at each step, to
// kill the process there, and force the copy-beside replacement that a move
// across file systems takes.
#pragma once

#include <functional>
#include <string>

namespace tarvo::store {

// Compacts the database file sPath in place (VACUUM INTO temp.mdb in the
// temporary folder, then an atomic replacement). With bBackup true it first
// copies the file to backup.mdb there. Skipped when another connection holds
// the file; every failure ends it silently and leaves the file as it was.
void fCompact_DB(const std::string& sPath, bool bBackup);

enum class CompactStep {
  kLocked,        // exclusive lock held, nothing written yet
  kBackedUp,      // backup.mdb written (or skipped without bBackup)
  kVacuumed,      // temp.mdb holds the compacted copy
  kCopiedBeside,  // copy-beside path: flushed copy beside the working file
  kReplaced,      // working file replaced, temp.mdb not yet deleted
};

// Installed in the environment (base/environment.h) by the tests.
struct CompactionTestHooks {
  std::function<void(CompactStep)> at_step;
  // Replace through a copy beside the working file even when a rename of
  // temp.mdb would work.
  bool force_copy_beside = false;
};

}  // namespace tarvo::store
