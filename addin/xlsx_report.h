// Writes a report workbook (.xlsx) with libxlsxwriter in its constant-memory
// mode, one row at a time:
//   row 1  the title (bold, larger)
//   row 2  the subtitle line (the job's user and organisation)
//   row 3  the column headers, bold, with the rows above frozen and an
//          autofilter over the headers and the data
//   row 4… the data: number columns as numbers, date columns as dates, text
//          as text; a value that does not read as its column's type is kept
//          as text, an absent or empty value leaves the cell blank; a column
//          of the model that the first row lacks fails the report.
// Not thread-safe per writer; independent calls may run on different threads.
#pragma once

#include "base/status.h"
#include "report_model.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::addin {

// The rows to write, one after the other, read for the columns of the model
// in its order.
class RowSource {
 public:
  virtual ~RowSource() = default;
  // Moves to the next row (the first one on the first call); false at the end
  // of the rows or on a failure (see Error).
  virtual bool Next() = 0;
  // The value of the model's column number c in the current row; nullptr
  // when the row has no such element. Valid until the next call of Next.
  virtual const std::string* Value(std::size_t c) const = 0;
  // Why the rows stopped early; nullopt when they ended normally.
  virtual std::optional<std::string> Error() const { return std::nullopt; }
};

// Writes the workbook to path (created or replaced), keeping its temporary
// parts in parts_folder (nullptr, or a folder where no file can be made:
// TMPDIR); none of them is left behind. Returns the number of data rows; on
// failure (also when the rows stop with an Error) the reason, and what it
// wrote at path is removed.
base::Result<std::size_t> WriteXlsxReport(const std::string& path, const ReportModel& model,
                                          const std::string& subtitle, RowSource& rows,
                                          const char* parts_folder = nullptr);

// The reading of a date value: "YYYY-MM-DD", optionally followed by a space
// or "T" and "HH:MM" or "HH:MM:SS" (fractional seconds allowed).
struct DateValue {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
  double second = 0;
  bool has_time = false;
};
std::optional<DateValue> ParseDate(std::string_view text);

// The reading of a number value: a decimal number (sign, fraction and
// exponent allowed, surrounding spaces ignored) that is finite.
std::optional<double> ParseNumber(std::string_view text);

}  // namespace tarvo::addin
