/*
 * Answers the requests of the sheet host protocol. Handle passes each one to Dispatch, which picks
 * the operation by field 0, and puts a status field in front of the result or of the error text.
 * State carries over between requests: two flags, the workbook names and the open add-ins. An
 * add-in has to be opened before Run can find its macros, and closing workbooks does not close
 * add-ins.
 */
#include "sheet_host.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace tarvo::sheethost {
namespace {

namespace fs = std::filesystem;
namespace protocol = excel::protocol;
using protocol::Fields;

class RequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// n counts the fields after the operation name, hence n + 1. r[0] must exist, which Handle
// ensures; surplus fields are ignored.
void Need(const Fields& r, std::size_t n) {
  if (r.size() < n + 1) {
    throw RequestError("The request '" + r[0] + "' needs " + std::to_string(n) + " field(s)");
  }
}

// The identifier is only checked for being decimal digits; the operations do not use its value.
void CheckLocale(const std::string& locale) {
  if (locale.empty() || locale.find_first_not_of("0123456789") != std::string::npos) {
    throw RequestError("'" + locale + "' is not a locale identifier");
  }
}

bool ParseFlag(const std::string& f) {
  if (f == "1") return true;
  if (f == "0") return false;
  throw RequestError("'" + f + "' is not a flag (1 or 0)");
}

std::string FileName(const std::string& path) { return fs::path(path).filename().string(); }

}  // namespace

Fields SheetHost::Handle(const Fields& request, bool* quit) {
  *quit = false;
  // Errors become answers here, so a bad request or a failed macro lookup does not end the host's
  // loop.
  try {
    if (request.empty()) throw RequestError("An empty request");
    Fields answer = Dispatch(request, quit);
    // Operations without a result return no fields, so their answer is the status alone.
    answer.insert(answer.begin(), std::string(protocol::kOk));
    return answer;
  } catch (const std::exception& e) {
    return {std::string(protocol::kError), e.what()};
  }
}

Fields SheetHost::Dispatch(const Fields& r, bool* quit) {
  const std::string& op = r[0];
  if (op == protocol::kHello) {
    return {std::string(protocol::kHostName), std::string(protocol::kProtocolVersion)};
  }
  if (op == protocol::kSetVisible || op == protocol::kSetDisplayAlerts) {
    // Field 1 is the locale and field 2 the flag. A malformed flag throws before the assignment
    // and leaves the setting as it was.
    Need(r, 2);
    CheckLocale(r[1]);
    (op == protocol::kSetVisible ? visible_ : display_alerts_) = ParseFlag(r[2]);
    return {};
  }
  if (op == protocol::kGetVisible) return {visible_ ? "1" : "0"};
  if (op == protocol::kGetDisplayAlerts) return {display_alerts_ ? "1" : "0"};
  if (op == protocol::kOpen) {
    Need(r, 2);
    CheckLocale(r[1]);
    Open(r[2]);
    return {};
  }
  if (op == protocol::kAdd) {
    Need(r, 1);
    CheckLocale(r[1]);
    // Closing does not reset the counter, so after Book1 is closed the next workbook is Book2.
    workbooks_.push_back("Book" + std::to_string(next_book_++));
    return {workbooks_.back()};
  }
  if (op == protocol::kClose) {
    Need(r, 1);
    CheckLocale(r[1]);
    // Drops all workbooks at once, while add-ins stay open and their macros can still be run.
    workbooks_.clear();
    return {};
  }
  if (op == protocol::kCount) return {std::to_string(workbooks_.size())};
  if (op == protocol::kVersion) {
    Need(r, 1);
    CheckLocale(r[1]);
    return {kVersion};
  }
  if (op == protocol::kRun) {
    Need(r, 1);
    Fields result;
    // Need(r, 1) guarantees two fields, so begin() + 2 is at most end(), and a macro without
    // arguments gets an empty list.
    const base::Status appended =
        protocol::AppendVariant(result, Run(r[1], Fields(r.begin() + 2, r.end())));
    if (!appended) throw RequestError(appended.message());
    return result;
  }
  // Only raises the flag; the loop in main sends this answer first and then ends.
  if (op == protocol::kQuit) {
    *quit = true;
    return {};
  }
  throw RequestError("The sheet host has no operation '" + op + "'");
}

void SheetHost::Open(const std::string& file_name) {
  std::error_code ec;
  // Resolves symbolic links and relative parts, so one file reached by two paths compares equal
  // below. It fails when the file does not exist.
  const fs::path canonical = fs::canonical(file_name, ec);
  if (ec || !fs::is_regular_file(canonical, ec)) {
    throw std::runtime_error("Workbooks.Open: the file '" + file_name + "' cannot be found");
  }
  // The name comes from the path as given, not from the link's target: a link a.xla to b.so is
  // registered as a.xla.
  const std::string name = FileName(file_name);
  // Run finds add-ins by bare file name, ignoring case, so two different files under one name
  // would be ambiguous.
  for (const auto& addin : addins_) {
    if (!SameName(addin.name, name)) continue;
    // Opening an open add-in again is a no-op, as long as it is the same file.
    if (addin.library->path() == canonical.string()) return;
    throw std::runtime_error("Workbooks.Open: an add-in named '" + name +
                             "' is already open from '" + addin.library->path() + "'");
  }
  try {
    // Load throws before anything is added, so a failed open leaves the list unchanged.
    addins_.push_back({name, AddinLibrary::Load(canonical.string())});
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("Workbooks.Open: ") + e.what());
  }
}

automation::Variant SheetHost::Run(const std::string& macro, std::vector<std::string> args) {
  // The last "!" is the separator, so a file name may contain one: 'a!b.xla'!Sum splits into
  // 'a!b.xla' and Sum, and the quotes are stripped below. An empty part on either side is refused.
  const auto bang = macro.rfind('!');
  if (bang == std::string::npos || bang == 0 || bang + 1 == macro.size()) {
    throw std::runtime_error("Run: the macro '" + macro + "' is not of the form FILE!MACRO");
  }
  std::string file = macro.substr(0, bang);
  // The size check keeps a lone quote from counting as both the opening and the closing one.
  if (file.size() >= 2 && file.front() == '\'' && file.back() == '\'') {
    file = file.substr(1, file.size() - 2);
  }
  const std::string name = macro.substr(bang + 1);
  for (std::size_t i = 0; i < args.size(); ++i) {
    // A macro sees C strings: a NUL would silently cut the argument short.
    if (args[i].find('\0') != std::string::npos) {
      throw std::runtime_error("Run: argument " + std::to_string(i + 1) + " of '" + macro +
                               "' holds a NUL character");
    }
  }
  for (const auto& addin : addins_) {
    // Stored names carry no directory, so a path in front of the "!" does not match.
    if (!SameName(addin.name, file)) continue;
    const tarvo_macro* m = addin.library->Find(name);
    if (!m) {
      throw std::runtime_error("Run: the macro '" + macro + "' cannot be run: the add-in '" + file +
                               "' has no macro named '" + name + "'");
    }
    try {
      return addin.library->Call(*m, args);
    } catch (const std::exception& e) {
      throw std::runtime_error("Run: " + std::string(e.what()));
    }
  }
  throw std::runtime_error("Run: the macro '" + macro + "' cannot be run: no add-in named '" +
                           file + "' is open");
}

}  // namespace tarvo::sheethost
