// Small file operations the store needs to keep its files whole: copies that
// reach the disk before they take a file's name, and directory syncs so that
// a rename survives a crash. Every function fails with an I/O status that
// says what the system refused and leaves no partly written file under the
// destination name.
#pragma once

#include "base/status.h"

#include <functional>
#include <string>

namespace tarvo::store {

// Copies everything readable from in_fd (from its current offset) to out_fd.
base::Status CopyFd(int in_fd, int out_fd);

// Flushes the directory that holds path, so a rename into it is durable.
base::Status SyncParentDir(const std::string& path);

// Writes a full copy of the file src_fd under dest's folder in a temporary
// file, flushes it and gives it the mode `mode`, then moves it to dest:
// with replace true by rename (dest replaced atomically), otherwise by link,
// which fails with *exists set when dest already exists. before_move, when
// given, runs once the flushed copy is ready and before it is moved.
base::Status PublishCopy(int src_fd, const std::string& dest, unsigned mode, bool replace,
                         bool* exists, const std::function<void()>& before_move = {});

}  // namespace tarvo::store
