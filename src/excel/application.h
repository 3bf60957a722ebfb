// The spreadsheet application as the engine drives it: the operations of the
// object model that the report run uses, and nothing else. The production
// implementation talks to the tarvo_sheet_host process; tests use a scripted
// fake. Every operation gives a Status (or a Result) whose failure carries a
// description; the engine logs the description.
#pragma once

#include "base/status.h"
#include "tarvo/variant.h"

#include <memory>
#include <string>
#include <vector>

namespace tarvo::excel {

// Locale identifier passed to every operation that takes one (English, US).
inline constexpr int kLocale = 1033;

class Workbooks {
 public:
  virtual ~Workbooks() = default;
  // Opens a workbook file (an add-in file loads the add-in).
  virtual base::Status Open(const std::string& file_name, int locale) = 0;
  // Adds a new empty workbook.
  virtual base::Status Add(int locale) = 0;
  // Closes all open workbooks.
  virtual base::Status Close(int locale) = 0;
};

class Application {
 public:
  virtual ~Application() = default;
  virtual base::Status SetVisible(int locale, bool visible) = 0;
  virtual base::Status SetDisplayAlerts(int locale, bool display_alerts) = 0;
  virtual Workbooks& GetWorkbooks() = 0;
  // Version text such as "16.0".
  virtual base::Result<std::string> Version(int locale) = 0;
  // The application object itself (as the object model's Application property).
  virtual Application& GetApplication() = 0;
  // Runs "FILE!MACRO" with text arguments; the macro's result (empty when it
  // answers nothing).
  virtual base::Result<automation::Variant> Run(const std::string& macro,
                                                const std::vector<std::string>& args) = 0;
  virtual base::Status Quit() = 0;
  // False once the application has stopped for good (its process ended or was
  // stopped after a time-out); every operation then fails. The owner releases
  // such an application and creates a new one at the next need.
  virtual bool alive() const { return true; }
};

// Creates spreadsheet applications. The production factory starts a sheet host
// process; it fails with the reason when no application can be created.
class ApplicationFactory {
 public:
  virtual ~ApplicationFactory() = default;
  virtual base::Result<std::shared_ptr<Application>> Create() = 0;
};

}  // namespace tarvo::excel
