// dlopen/dlsym of component libraries.
#include "loader/component.h"

#include <dlfcn.h>

namespace tarvo::loader {

base::Result<const ComponentApi*> ComponentLoader::Load(const std::string& path) {
  // A name without a slash would make dlopen search the library path; the
  // registry and the command line name files.
  const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return base::Status::NotFound("cannot load " + path + ": " +
                                  (why != nullptr ? why : "unknown reason"));
  }
  if (auto it = by_handle_.find(handle); it != by_handle_.end()) {
    ::dlclose(handle);  // drop the extra count; the first load keeps it
    return it->second.get();
  }
  auto api = std::make_unique<ComponentApi>();
  api->handle = handle;
  api->path = path;
#define TARVO_LOADER_ENTRY(name)                                             \
  api->name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));   \
  if (api->name == nullptr) {                                                \
    ::dlclose(handle);                                                       \
    return base::Status::InvalidArgument(                                    \
        path + " is not a component library: it has no entry point " #name); \
  }
#include "loader/entry_list.inc"
#undef TARVO_LOADER_ENTRY
  const ComponentApi* result = api.get();
  by_handle_.emplace(handle, std::move(api));
  return result;
}

}  // namespace tarvo::loader
