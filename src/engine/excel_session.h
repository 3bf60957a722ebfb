// The engine's side of the report run: the one shared spreadsheet application
// of the process (State().go_Excel), the preparation, report run and clean-up
// steps of fQuery, fInitXLA, the visibility switch, the version query and the
// shutdown at a report object's destruction. Every step writes the log lines of
// the report run and turns spreadsheet failures into results; nothing here
// throws.
//
// The application comes from an excel::ApplicationFactory: the sheet-host
// factory in production, a scripted fake that tests install in the
// environment (base/environment.h).
#pragma once

#include "base/process_state.h"
#include "base/status.h"
#include "excel/application.h"
#include "tarvo/variant.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvo::engine {

// Add-in file name and the macros it provides, as given to Run.
inline constexpr char kAddinFile[] = "Model_Report_Mail.xla";
inline constexpr char kInitMacro[] = "Model_Report_Mail.xla!fMail_Init";
inline constexpr char kReportMacro[] = "Model_Report_Mail.xla!fMail_OpenModel_Query_Save_Report";

// The factory that creates the spreadsheet application: the environment's,
// else excel::DefaultApplicationFactory().
excel::ApplicationFactory& CurrentApplicationFactory();

// fQuery's preparation: creates the hidden application when there is none
// ("111" line), opens the add-in and runs fMail_Init (lines "222"/"Deal_Error1",
// "Deal_Next1", "333"/"Deal_Error2", "444"). False only when the application
// could not be created and set up; then the description is logged and the
// clean-up has run if an instance exists.
bool PrepareExcel();

// fQuery's report run for the current job: adds a workbook and runs the report
// macro with the twelve arguments. 1 when the macro answered the number 1, -1
// otherwise (a failure's description is logged).
std::int16_t RunReport(const std::string& sPK_NO_WSDL, const std::string& sWSDL,
                       const std::string& sCHAR_SET, const base::JobRecord& job);

// fQuery's clean-up: closes every workbook and hides the application. False
// (description logged) when a step failed.
bool CleanUpExcel();

// fInitXLA: makes sure the application runs with the add-in, runs fMail_Init.
// Always 1; a failure writes the "fInitXLA() gs_Install_Path = " line.
std::int16_t InitXla();

// fSetExcel_Visible: true unless an existing application refused the change.
bool SetExcelVisible(bool visible);

// getExcelVersion: the major version rounded half to even, 12 when unknown.
std::int16_t ExcelVersion();

// Quits the application (its Application object first, then itself) and
// releases it. Never fails.
void ShutdownExcel();

// True when a macro result is the number 1: a 16/32-bit integer or double equal
// to 1, or a text holding such a number. Booleans and empty results are not.
bool IsNumberOne(const automation::Variant& result);

// The decimal number at the start of a version text ("11.0" -> 11), rounded to
// the nearest integer with halves to the even neighbour. A text that starts
// with no number, or a value that does not fit in 16 bits, is an
// invalid-argument failure naming the text.
base::Result<std::int16_t> MajorVersion(std::string_view version);

}  // namespace tarvo::engine
