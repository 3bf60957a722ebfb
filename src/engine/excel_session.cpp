/*
 * Drives the one shared spreadsheet application held in State().go_Excel. A report goes through
 * PrepareExcel, RunReport and CleanUpExcel in that order, and the application then stays, hidden,
 * for the next report until ShutdownExcel quits it or it is found to have stopped. Spreadsheet
 * failures travel as base::Status or base::Result and end as a plain return value, usually with a
 * log line. The two parsers at the end interpret the macro's answer and the version text.
 */
#include "engine/excel_session.h"

#include "base/environment.h"
#include "base/event_pump.h"
#include "base/log.h"
#include "excel/factory.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::engine {
namespace {

const std::string& Folder() { return base::State().install_folder; }

// Runs `step` on the shared application; a not-found failure when there is
// none, so a step that needs one fails with a description like any other
// spreadsheet failure.
template <typename Step>
auto OnExcel(Step&& step) -> decltype(step(std::declval<excel::Application&>())) {
  // Steps return either a Status or a Result, and a failed Status converts to both, so this one
  // check serves every kind of step.
  if (!base::State().go_Excel) {
    return base::Status::NotFound("There is no spreadsheet application");
  }
  return step(*base::State().go_Excel);
}

// Creates the application and hides it with its alerts off. go_Excel is set as
// soon as the application exists, so a later failure leaves an instance that
// the clean-up and the shutdown can reach.
base::Status CreateHiddenExcel() {
  base::Result<std::shared_ptr<excel::Application>> created = CurrentApplicationFactory().Create();
  if (!created) return created.status();
  base::State().go_Excel = std::move(*created);
  // Creation can report success and still deliver a null pointer, so the pointer is tested before
  // it is used.
  if (!base::State().go_Excel) {
    return base::Status::NotFound("The spreadsheet application cannot be created");
  }
  if (base::Status hidden = base::State().go_Excel->SetVisible(excel::kLocale, false); !hidden) {
    return hidden;
  }
  // With alerts on, a hidden application could wait for an answer to a dialog that nobody sees.
  return base::State().go_Excel->SetDisplayAlerts(excel::kLocale, false);
}

// An application that has stopped for good (a macro crashed or hung its
// process) is released, so that the next need creates a new one.
void ReleaseStoppedExcel() {
  if (base::State().go_Excel && !base::State().go_Excel->alive()) base::State().go_Excel.reset();
}

base::Status OpenAddin() {
  return OnExcel([](excel::Application& app) {
    // Folder and file name are joined without a separator, so the install folder must already end
    // with one.
    return app.GetWorkbooks().Open(Folder() + kAddinFile, excel::kLocale);
  });
}

base::Status RunInitMacro() {
  // Only whether the macro ran counts here; status() drops the value it returned.
  return OnExcel([](excel::Application& app) { return app.Run(kInitMacro, {Folder()}).status(); });
}

// Reads a decimal number ("12", "11.5", "-3") from the start of `text`.
std::optional<double> LeadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  text.remove_prefix(i);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The sign was removed above because from_chars does not accept a plus. A second sign is refused
  // here, since from_chars would take a minus itself and read "+-3" as -3.
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  double value = 0;
  // Parsing stops at the first character that does not belong to the number, and the rest is
  // ignored: "11.5 beta" gives 11.5. With the fixed format an exponent is not read, so "1e3" gives
  // 1.
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

excel::ApplicationFactory& CurrentApplicationFactory() {
  excel::ApplicationFactory* installed = base::CurrentEnvironment().spreadsheets;
  return installed != nullptr ? *installed : excel::DefaultApplicationFactory();
}

bool PrepareExcel() {
  ReleaseStoppedExcel();
  if (!base::State().go_Excel) {
    base::fWrite_Log("111 gs_Install_Path=" + Folder());
    if (const base::Status created = CreateHiddenExcel(); !created) {
      base::fWrite_Log(created.message());
      // Without an instance the clean-up would only log a second failure, so it is skipped.
      if (base::State().go_Excel) CleanUpExcel();
      return false;
    }
  }
  // Each outcome line and the line that follows it are written together: no
  // step comes between them.
  const base::Status opened = OpenAddin();
  // A failure to open the add-in or to run its macro is logged but does not stop the preparation.
  // Both steps run on each call, also when the application already existed.
  base::WriteLogLines({opened ? "222 gs_Install_Path=" + Folder()
                              : "Deal_Error1: gs_Install_Path=" + Folder() +
                                    " Err.Description=" + opened.message(),
                       "Deal_Next1: gs_Install_Path=" + Folder()});
  const base::Status ran = RunInitMacro();
  base::WriteLogLines({ran ? "333 gs_Install_Path=" + Folder()
                           : "Deal_Error2: gs_Install_Path=" + Folder() +
                                 " Err.Description=" + ran.message(),
                       "444 gs_Install_Path=" + Folder()});
  return true;
}

std::int16_t RunReport(const std::string& sPK_NO_WSDL, const std::string& sWSDL,
                       const std::string& sCHAR_SET, const base::JobRecord& job) {
  const auto failed = [](const base::Status& failure) {
    base::fWrite_Log(failure.message());
    return std::int16_t{-1};
  };
  base::CurrentEventPump().ProcessPendingEvents();
  if (const base::Status added =
          OnExcel([](excel::Application& app) { return app.GetWorkbooks().Add(excel::kLocale); });
      !added) {
    return failed(added);
  }
  base::CurrentEventPump().ProcessPendingEvents();
  base::fWrite_Log(std::string("Begin to run ") + kReportMacro);
  // The macro receives these by position, so the order is part of the agreement with the add-in.
  const std::vector<std::string> args = {
      sPK_NO_WSDL, sWSDL,      sCHAR_SET,    job.PK_NO,  job.USER_ID,  job.USER_NAME,
      job.NAME,    job.ORG_ID, job.ORG_NAME, job.LOC_ID, job.LOC_NAME, job.REPORT_CODE};
  const base::Result<automation::Variant> answer =
      OnExcel([&args](excel::Application& app) { return app.Run(kReportMacro, args); });
  if (!answer) return failed(answer.status());
  base::fWrite_Log(std::string("End run ") + kReportMacro);
  base::CurrentEventPump().ProcessPendingEvents();
  // Reaching this point means that the macro returned, not that it succeeded: an answer other than
  // 1 gives -1 without a failure description in the log.
  return IsNumberOne(*answer) ? 1 : -1;
}

bool CleanUpExcel() {
  // If closing the workbooks fails, the application is not hidden. It stays in go_Excel in either
  // case, ready for reuse.
  const base::Status cleaned = OnExcel([](excel::Application& app) {
    if (base::Status closed = app.GetWorkbooks().Close(excel::kLocale); !closed) return closed;
    return app.SetVisible(excel::kLocale, false);
  });
  if (!cleaned) {
    base::fWrite_Log(cleaned.message());
    return false;
  }
  base::CurrentEventPump().ProcessPendingEvents();
  return true;
}

std::int16_t InitXla() {
  ReleaseStoppedExcel();
  const auto prepare = [] {
    // Unlike PrepareExcel, this opens the add-in only together with a new application; an existing
    // one just gets the macro run again.
    if (!base::State().go_Excel) {
      if (base::Status created = CreateHiddenExcel(); !created) return created;
      if (base::Status opened = OpenAddin(); !opened) return opened;
    }
    return RunInitMacro();
  };
  if (const base::Status prepared = prepare(); !prepared) {
    base::fWrite_Log("fInitXLA() gs_Install_Path = " + Folder() + " " + prepared.message());
  }
  return 1;
}

bool SetExcelVisible(bool visible) {
  // With no application there is nothing to change, and none is created for it.
  if (!base::State().go_Excel) return true;
  if (const base::Status set = base::State().go_Excel->SetVisible(excel::kLocale, visible); !set) {
    base::fWrite_Log(set.message());
    return false;
  }
  return true;
}

std::int16_t ExcelVersion() {
  constexpr std::int16_t kUnknown = 12;
  // No application, a failed query and an unreadable version all give the same fallback, and none
  // of them is logged.
  if (!base::State().go_Excel) return kUnknown;
  const base::Result<std::string> version = base::State().go_Excel->Version(excel::kLocale);
  if (!version) return kUnknown;
  const base::Result<std::int16_t> major = MajorVersion(*version);
  return major ? *major : kUnknown;
}

void ShutdownExcel() {
  // The local pointer keeps the object alive through both Quit calls. The second call and the
  // release happen even when the first one fails.
  std::shared_ptr<excel::Application> app = base::State().go_Excel;
  if (!app) return;
  if (const base::Status quit = app->GetApplication().Quit(); !quit) {
    base::fWrite_Log(quit.message());
  }
  if (const base::Status quit = app->Quit(); !quit) base::fWrite_Log(quit.message());
  base::State().go_Excel.reset();
}

bool IsNumberOne(const automation::Variant& result) {
  using automation::VarType;
  switch (result.type()) {
    case VarType::kI2:
      return result.i2() == 1;
    case VarType::kI4:
      return result.i4() == 1;
    case VarType::kR8:
      return result.r8() == 1.0;
    case VarType::kText: {
      // A text answer counts when the whole text is the number 1 ("1", " 1.0").
      std::string_view text = result.text();
      while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
      while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
      if (text.empty()) return false;
      double value = 0;
      auto [end, ec] =
          std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
      // The whole text must be consumed: "1.0" ends at its last character and equals 1, while "1x"
      // also parses as 1 but stops early and is refused. "+1" is refused as well, because
      // from_chars takes no plus.
      return ec == std::errc() && end == text.data() + text.size() && value == 1.0;
    }
    default:
      return false;
  }
}

base::Result<std::int16_t> MajorVersion(std::string_view version) {
  const auto not_a_version = [version] {
    return base::Status::InvalidArgument("The version \"" + std::string(version) +
                                         "\" has no 16-bit major number");
  };
  const std::optional<double> number = LeadingNumber(version);
  // from_chars also accepts "inf" and "nan", which have no major number.
  if (!number || !std::isfinite(*number)) return not_a_version();
  // nearbyint rounds in the current mode, which is to-nearest-even by default;
  // do it explicitly so a caller's rounding mode cannot change the answer.
  const double floor = std::floor(*number);
  const double diff = *number - floor;
  double rounded = floor;
  // "11.5" has floor 11, which is odd, and becomes 12; "12.5" has floor 12, which is even, and
  // stays 12.
  if (diff > 0.5 || (diff == 0.5 && std::fmod(floor, 2.0) != 0.0)) rounded = floor + 1.0;
  // The range is tested after rounding and before the cast, which would be undefined for a value
  // that does not fit. "32767.4" gives 32767, but "32767.5" rounds to 32768 and is refused.
  if (rounded < std::numeric_limits<std::int16_t>::min() ||
      rounded > std::numeric_limits<std::int16_t>::max()) {
    return not_a_version();
  }
  return static_cast<std::int16_t>(rounded);
}

}  // namespace tarvo::engine
