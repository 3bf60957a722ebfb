#include "engine/excel_session.h"

#include "base/environment.h"
#include "base/event_pump.h"
#include "base/log.h"
#include "excel/factory.h"

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <vector>

namespace tarvo::engine {
namespace {

const std::string& Folder() { return base::State().install_folder; }

std::string Describe(const std::exception& e) { return e.what(); }

// The shared application; throws when there is none, so a step that needs one
// fails with a description like any other spreadsheet failure.
excel::Application& Excel() {
  if (!base::State().go_Excel) throw excel::Error("There is no spreadsheet application");
  return *base::State().go_Excel;
}

// Creates the application and hides it with its alerts off. go_Excel is set as
// soon as the application exists, so a later failure leaves an instance that
// the clean-up and the shutdown can reach.
void CreateHiddenExcel() {
  base::State().go_Excel = CurrentApplicationFactory().Create();
  if (!base::State().go_Excel) throw excel::Error("The spreadsheet application cannot be created");
  base::State().go_Excel->SetVisible(excel::kLocale, false);
  base::State().go_Excel->SetDisplayAlerts(excel::kLocale, false);
}

// An application that has stopped for good (a macro crashed or hung its
// process) is released, so that the next need creates a new one.
void ReleaseStoppedExcel() {
  if (base::State().go_Excel && !base::State().go_Excel->alive()) base::State().go_Excel.reset();
}

void OpenAddin() { Excel().GetWorkbooks().Open(Folder() + kAddinFile, excel::kLocale); }

void RunInitMacro() { Excel().Run(kInitMacro, {Folder()}); }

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
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  double value = 0;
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
    try {
      CreateHiddenExcel();
    } catch (const std::exception& e) {
      base::fWrite_Log(Describe(e));
      if (base::State().go_Excel) CleanUpExcel();
      return false;
    }
  }
  try {
    OpenAddin();
    base::fWrite_Log("222 gs_Install_Path=" + Folder());
  } catch (const std::exception& e) {
    base::fWrite_Log("Deal_Error1: gs_Install_Path=" + Folder() +
                     " Err.Description=" + Describe(e));
  }
  base::fWrite_Log("Deal_Next1: gs_Install_Path=" + Folder());
  try {
    RunInitMacro();
    base::fWrite_Log("333 gs_Install_Path=" + Folder());
  } catch (const std::exception& e) {
    base::fWrite_Log("Deal_Error2: gs_Install_Path=" + Folder() +
                     " Err.Description=" + Describe(e));
  }
  base::fWrite_Log("444 gs_Install_Path=" + Folder());
  return true;
}

std::int16_t RunReport(const std::string& sPK_NO_WSDL, const std::string& sWSDL,
                       const std::string& sCHAR_SET, const base::JobRecord& job) {
  try {
    base::CurrentEventPump().ProcessPendingEvents();
    Excel().GetWorkbooks().Add(excel::kLocale);
    base::CurrentEventPump().ProcessPendingEvents();
    base::fWrite_Log(std::string("Begin to run ") + kReportMacro);
    const std::vector<std::string> args = {
        sPK_NO_WSDL, sWSDL,      sCHAR_SET,    job.PK_NO,  job.USER_ID,  job.USER_NAME,
        job.NAME,    job.ORG_ID, job.ORG_NAME, job.LOC_ID, job.LOC_NAME, job.REPORT_CODE};
    const automation::Variant answer = Excel().Run(kReportMacro, args);
    base::fWrite_Log(std::string("End run ") + kReportMacro);
    base::CurrentEventPump().ProcessPendingEvents();
    return IsNumberOne(answer) ? 1 : -1;
  } catch (const std::exception& e) {
    base::fWrite_Log(Describe(e));
    return -1;
  }
}

bool CleanUpExcel() {
  try {
    Excel().GetWorkbooks().Close(excel::kLocale);
    Excel().SetVisible(excel::kLocale, false);
    base::CurrentEventPump().ProcessPendingEvents();
    return true;
  } catch (const std::exception& e) {
    base::fWrite_Log(Describe(e));
    return false;
  }
}

std::int16_t InitXla() {
  ReleaseStoppedExcel();
  try {
    if (!base::State().go_Excel) {
      CreateHiddenExcel();
      OpenAddin();
    }
    RunInitMacro();
  } catch (const std::exception& e) {
    base::fWrite_Log("fInitXLA() gs_Install_Path = " + Folder() + " " + Describe(e));
  }
  return 1;
}

bool SetExcelVisible(bool visible) {
  if (!base::State().go_Excel) return true;
  try {
    base::State().go_Excel->SetVisible(excel::kLocale, visible);
    return true;
  } catch (const std::exception& e) {
    base::fWrite_Log(Describe(e));
    return false;
  }
}

std::int16_t ExcelVersion() {
  constexpr std::int16_t kUnknown = 12;
  if (!base::State().go_Excel) return kUnknown;
  try {
    return MajorVersion(base::State().go_Excel->Version(excel::kLocale)).value_or(kUnknown);
  } catch (const std::exception&) {
    return kUnknown;
  }
}

void ShutdownExcel() {
  std::shared_ptr<excel::Application> app = base::State().go_Excel;
  if (!app) return;
  try {
    app->GetApplication().Quit();
  } catch (const std::exception& e) {
    base::fWrite_Log(Describe(e));
  }
  try {
    app->Quit();
  } catch (const std::exception& e) {
    base::fWrite_Log(Describe(e));
  }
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
      return ec == std::errc() && end == text.data() + text.size() && value == 1.0;
    }
    default:
      return false;
  }
}

std::optional<std::int16_t> MajorVersion(std::string_view version) {
  const std::optional<double> number = LeadingNumber(version);
  if (!number || !std::isfinite(*number)) return std::nullopt;
  // nearbyint rounds in the current mode, which is to-nearest-even by default;
  // do it explicitly so a caller's rounding mode cannot change the answer.
  const double floor = std::floor(*number);
  const double diff = *number - floor;
  double rounded = floor;
  if (diff > 0.5 || (diff == 0.5 && std::fmod(floor, 2.0) != 0.0)) rounded = floor + 1.0;
  if (rounded < std::numeric_limits<std::int16_t>::min() ||
      rounded > std::numeric_limits<std::int16_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int16_t>(rounded);
}

}  // namespace tarvo::engine
