// Loading a component library the way an automation client does: dlopen of
// the file named in the class registry, then its C entry points by dlsym.
//
// A library stays loaded for the life of the loader (objects may still live).
// dlopen of a file that is already loaded returns the same handle, so one
// library serves every class it registered with one process-wide state.
#pragma once

#include "base/status.h"
#include "tarvo/automation.h"

#include <map>
#include <memory>
#include <string>

namespace tarvo::loader {

// The entry points of one loaded library.
struct ComponentApi {
#define TARVO_LOADER_ENTRY(name) decltype(&::name) name = nullptr;
#include "loader/entry_list.inc"
#undef TARVO_LOADER_ENTRY
  void* handle = nullptr;
  std::string path;
};

class ComponentLoader {
 public:
  ComponentLoader() = default;
  ComponentLoader(const ComponentLoader&) = delete;
  ComponentLoader& operator=(const ComponentLoader&) = delete;

  // The entry points of the library at `path`, loading it on first use. Fails
  // when the file cannot be loaded (not found) or lacks an entry point
  // (invalid argument), with a description that names the file.
  base::Result<const ComponentApi*> Load(const std::string& path);

 private:
  std::map<void*, std::unique_ptr<ComponentApi>> by_handle_;
};

}  // namespace tarvo::loader
