// Registration of the component's classes in the class registry file.
#include "automation/server.h"

#include "automation/registry.h"

namespace tarvo::automation {

base::Status RegisterClasses(std::span<const ClassFactory* const> classes,
                             const std::filesystem::path& library,
                             const std::filesystem::path& registry) {
  const std::string path = RegisteredLibraryPath(library);
  return UpdateRegistry(registry, [&](ClassRegistry& reg) {
    for (const ClassFactory* c : classes) {
      reg.Add(RegistryEntry{c->info().prog_id, c->info().clsid, path});
    }
  });
}

}  // namespace tarvo::automation
