/*
 * Finds the sheet host program and starts it as a HostApplication for the engine. An explicit
 * program in the options wins; otherwise each Create searches again, so a host installed or
 * registered later is found without a new factory.
 */
#include "excel/factory.h"

#include "automation/registry.h"
#include "base/process_state.h"
#include "excel/host_application.h"

#include <unistd.h>

namespace tarvo::excel {

namespace {
constexpr char kHostProgram[] = "bin/tarvo_sheet_host";
}  // namespace

ApplicationFactory& DefaultApplicationFactory() {
  static SheetHostFactory factory;
  return factory;
}

// The program name is appended without a separator, so install_folder must end in a slash:
// "/opt/t/" gives "/opt/t/bin/tarvo_sheet_host". A registry that cannot be loaded counts as one
// without an entry.
base::Result<std::string> FindSheetHost() {
  const std::string& install = base::State().install_folder;
  if (!install.empty()) {
    std::string path = install + kHostProgram;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  if (auto registry = automation::ClassRegistry::Load(automation::RegistryPath())) {
    if (const automation::RegistryEntry* e = registry->Find(kApplicationClass)) {
      if (::access(e->library.c_str(), X_OK) == 0) return e->library;
    }
  }
  return base::Status::NotFound("no sheet host program at " + install + kHostProgram +
                                " and none registered for the class " + kApplicationClass);
}

base::Result<std::shared_ptr<Application>> SheetHostFactory::Create() {
  constexpr char kCannot[] = "The spreadsheet application cannot be created: ";
  std::string program = options_.program;
  if (program.empty()) {
    base::Result<std::string> found = FindSheetHost();
    if (!found) return base::Status::NotFound(kCannot + found.status().message());
    program = *found;
  }
  // A configured program is not checked beforehand; a wrong path shows up here as a failed start.
  base::Result<std::shared_ptr<HostApplication>> started =
      HostApplication::Start(HostOptions{program, options_.call_timeout, options_.run_timeout});
  if (!started) return base::Status::Io(kCannot + started.status().message());
  return std::shared_ptr<Application>(std::move(*started));
}

}  // namespace tarvo::excel
