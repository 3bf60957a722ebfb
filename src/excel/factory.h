// The production spreadsheet-application factory: it starts the
// tarvo_sheet_host program of the installation and talks to it over pipes.
#pragma once

#include "base/status.h"
#include "excel/application.h"

#include <chrono>
#include <string>

namespace tarvo::excel {

// The factory the engine uses unless a test installs another one: a
// SheetHostFactory with the default time-outs.
ApplicationFactory& DefaultApplicationFactory();

// The class under which a sheet host program may be registered in the class
// registry file (automation/registry.h; the entry's library field holds the
// program's path), and the class id used for that entry.
inline constexpr char kApplicationClass[] = "Excel.Application";
inline constexpr char kApplicationClassId[] = "{6F1C2A7E-3B0D-4C59-9E8A-2D7B5C4E1F03}";

// Where the sheet host program is: the install folder's "bin/tarvo_sheet_host"
// when that file is executable, otherwise the executable registered for
// kApplicationClass; a not-found failure naming both places when there is
// neither.
base::Result<std::string> FindSheetHost();

class SheetHostFactory final : public ApplicationFactory {
 public:
  struct Options {
    // Program to start; empty means FindSheetHost() at each Create.
    std::string program;
    std::chrono::milliseconds call_timeout = std::chrono::seconds(60);
    // A macro that runs longer is taken as hung: the host is stopped and Run fails.
    std::chrono::milliseconds run_timeout = std::chrono::minutes(10);
  };

  SheetHostFactory() = default;
  explicit SheetHostFactory(Options options) : options_(std::move(options)) {}

  // A new, running sheet host. Fails with "The spreadsheet application cannot
  // be created: ..." and the reason when none can be started.
  base::Result<std::shared_ptr<Application>> Create() override;

 private:
  Options options_;
};

}  // namespace tarvo::excel
