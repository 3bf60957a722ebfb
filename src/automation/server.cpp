// Registration of the component's classes in the class registry file.
#include "automation/server.h"

#include "automation/registry.h"

namespace tarvo::automation {

std::string RegisteredLibraryPath(const std::filesystem::path& library) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::weakly_canonical(library, ec);
  if (ec) p = std::filesystem::absolute(library, ec);
  return p.string();
}

bool RegisterClasses(std::span<const ClassFactory* const> classes,
                     const std::filesystem::path& library, const std::filesystem::path& registry,
                     std::string* error) {
  const std::string path = RegisteredLibraryPath(library);
  return UpdateRegistry(
      registry,
      [&](ClassRegistry& reg) {
        for (const ClassFactory* c : classes) {
          reg.Add(RegistryEntry{c->info().prog_id, c->info().clsid, path});
        }
      },
      error);
}

bool UnregisterLibrary(const std::filesystem::path& library, const std::filesystem::path& registry,
                       std::string* error) {
  const std::string path = RegisteredLibraryPath(library);
  return UpdateRegistry(
      registry, [&](ClassRegistry& reg) { reg.RemoveLibrary(path); }, error);
}

}  // namespace tarvo::automation
