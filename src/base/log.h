// The diagnostic log. fWrite_Log appends one line to
// <install folder>/log/YYYY-MM-DD.log:
//   "YYYY-MM-DD HH:MM:SS" + two spaces + "[DLL] " + message + CR LF
// in UTF-8. Each line is a single append (O_APPEND), so several processes can
// share one day's file without tearing lines. The file stays open from line to
// line and is opened by its name again for another day or install folder, or
// when it was removed or renamed away.
// The log folder is never created. Every failure drops the line silently; with
// no install folder set yet the line is dropped as well.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tarvo::base {

// Appends one line to today's log file. Never fails, never throws.
void fWrite_Log(std::string_view sMessage) noexcept;

// Appends the lines of `messages`, each laid out as fWrite_Log lays it out
// (the same time stamp on all), with one append: for lines written one after
// the other with nothing done between them, at the cost of one line. No line
// of another process comes between them. Never fails, never throws.
void WriteLogLines(std::initializer_list<std::string_view> messages) noexcept;

// Path of the log file for the given date ("<install>/log/YYYY-MM-DD.log").
std::string LogFilePath(int year, int month, int day);

}  // namespace tarvo::base
