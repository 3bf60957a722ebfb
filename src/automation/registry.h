// The class registry file: which library serves which class.
//
// One line per class, fields separated by a tab:
//
//   # tarvo class registry: ProgID <TAB> CLSID <TAB> library path
//   tarvo_Excel_Report.CBase64<TAB>{CF7BFBBA-7232-4646-ADA8-78EBB426AE07}<TAB>/opt/tarvo/libtarvo_excel_report.so
//
// Lines starting with "#" are comments; they and other lines that are not three
// fields are kept as they stand (after the header line, which is written anew). The file lives at
// $TARVO_CLASS_REGISTRY when that is set, else at $XDG_CONFIG_HOME/tarvo/classes, else
// ~/.config/tarvo/classes. Changes are made under an advisory lock on "<file>.lock" and written to
// a temporary file in the same folder that is then renamed over the file, so a reader sees either
// the old or the new registry, never a half-written one. A registry that is a symbolic link is
// changed where the link points.
//
// This module is shared by the component (registration) and by clients, which
// use it to find the library of a class; it depends on nothing else.
#pragma once

#include "base/status.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::automation {

struct RegistryEntry {
  std::string prog_id;
  std::string clsid;
  std::string library;  // absolute path of the shared library

  friend bool operator==(const RegistryEntry&, const RegistryEntry&) = default;
};

// Location of the registry file from the environment (see above).
std::filesystem::path RegistryPath();

class ClassRegistry {
 public:
  // Reads the file at `path`; a missing file is an empty registry. Fails (I/O)
  // when the file cannot be read.
  static base::Result<ClassRegistry> Load(const std::filesystem::path& path);

  // The entry whose ProgID or CLSID is `name` (any case), or nullptr.
  const RegistryEntry* Find(std::string_view name) const;

  // Adds `entry`, replacing any entry with the same ProgID or CLSID.
  void Add(RegistryEntry entry);

  // Removes every entry served by `library`; returns how many went.
  std::size_t RemoveLibrary(std::string_view library);

  // Writes the registry to `path` atomically (see above), creating its folder.
  // On failure the file at `path` is unchanged, no temporary file remains, and
  // the status says what failed.
  base::Status Save(const std::filesystem::path& path) const;

  const std::vector<RegistryEntry>& entries() const { return entries_; }

 private:
  std::vector<RegistryEntry> entries_;
  std::vector<std::string> other_lines_;  // kept as they stand
};

// Loads, changes and saves the registry at `path` under its lock. Fails when
// the file cannot be read, locked or written; the file is then unchanged.
base::Status UpdateRegistry(const std::filesystem::path& path,
                            const std::function<void(ClassRegistry&)>& change);

// The absolute, symlink-free form of `library` under which it is registered.
std::string RegisteredLibraryPath(const std::filesystem::path& library);

// Removes every entry served by `library` (made absolute) from `registry`. The
// library file need not exist any more.
base::Status UnregisterLibrary(const std::filesystem::path& library,
                               const std::filesystem::path& registry);

}  // namespace tarvo::automation
