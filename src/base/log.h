// The diagnostic log. fWrite_Log appends one line to
// <install folder>/log/YYYY-MM-DD.log:
//   "YYYY-MM-DD HH:MM:SS" + two spaces + "[DLL] " + message + CR LF
// in UTF-8. The file is opened, written with a single append and closed for each
// line, so several processes can share one day's file without tearing lines.
// The log folder is never created. Every failure drops the line silently; with
// no install folder set yet the line is dropped as well.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::store {

// Appends one line to today's log file. Never fails, never throws.
void fWrite_Log(std::string_view sMessage) noexcept;

// Path of the log file for the given date ("<install>/log/YYYY-MM-DD.log").
std::string LogFilePath(int year, int month, int day);

}  // namespace tarvo::store
