// Registration of the component's classes in the class registry file
// (unregistering needs only the registry: see registry.h).
#pragma once

#include "automation/class_factory.h"
#include "automation/registry.h"
#include "base/status.h"

#include <filesystem>
#include <span>
#include <string>

namespace tarvo::automation {

// Writes one registry entry per class in `classes`, served by the shared
// library at `library` (made absolute), into the registry file `registry`,
// replacing older entries with the same ProgID or CLSID. Fails when the
// registry cannot be read or written (then it is unchanged).
base::Status RegisterClasses(std::span<const ClassFactory* const> classes,
                             const std::filesystem::path& library,
                             const std::filesystem::path& registry);

}  // namespace tarvo::automation
