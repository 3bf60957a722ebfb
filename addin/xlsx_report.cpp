/*
 * Streams report rows into a workbook in one pass over a RowSource. Values go through ParseNumber
 * or ParseDate where the column asks for it, and are written as text when the conversion gives
 * nothing. Title, subtitle and headers go out before the data, because constant-memory mode needs
 * rows in ascending order. The first library error is held in a status that stops the row loop,
 * and a failure after the workbook exists closes it and removes the file.
 */
#include "xlsx_report.h"

#include <xlsxwriter.h>

#include <charconv>
#include <cmath>
#include <unistd.h>

namespace tarvo::addin {
namespace {

constexpr lxw_row_t kTitleRow = 0;
constexpr lxw_row_t kSubtitleRow = 1;
constexpr lxw_row_t kHeaderRow = 2;
constexpr lxw_row_t kFirstDataRow = 3;
// Row numbers count from 0, so 1048575 is the last usable one; three rows go to the headings,
// which leaves 1048573 for data.
constexpr lxw_row_t kMaxRows = 1048576;  // rows of a worksheet
constexpr lxw_col_t kMaxColumns = 16384;

// 1900 is divisible by 100 but not by 400, so its February has 28 days; 2000 passes the 400 test
// and gets 29.
bool DaysInMonthOk(int y, int m, int d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Reads exactly n ASCII digits from position at; signs and blanks fail. The length test comes
// before a character is read, so callers may ask past the end, and *out is written only on
// success.
bool Digits(std::string_view s, std::size_t at, std::size_t n, int* out) {
  if (at + n > s.size()) return false;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Owns the workbook until it is closed. Abandon() closes it (libxlsxwriter
// frees a workbook only by writing it out) and removes the file.
struct WorkbookCloser {
  lxw_workbook* wb;
  const std::string& path;
  void Abandon() {
    if (wb) workbook_close(wb);
    wb = nullptr;
    ::unlink(path.c_str());
  }
  ~WorkbookCloser() {
    if (wb) Abandon();
  }
};

}  // namespace

std::optional<double> ParseNumber(std::string_view text) {
  text = Trim(text);
  // std::from_chars takes a minus sign but no leading plus, so "+5" is read as "5".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be used up: "12abc" stops at the a and gives nullopt. from_chars also
  // reads "inf" and "nan", which the finite test turns away.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

std::optional<DateValue> ParseDate(std::string_view text) {
  text = Trim(text);
  DateValue d;
  // The size test stands first because positions 4 and 7 are read right after it.
  if (text.size() < 10 || text[4] != '-' || text[7] != '-' || !Digits(text, 0, 4, &d.year) ||
      !Digits(text, 5, 2, &d.month) || !Digits(text, 8, 2, &d.day) ||
      !DaysInMonthOk(d.year, d.month, d.day) || d.year < 1900) {
    return std::nullopt;
  }
  if (text.size() == 10) return d;
  // More than 10 characters are known here, so position 10 exists; the size must reach 16 before
  // position 13 is read.
  if ((text[10] != ' ' && text[10] != 'T') || text.size() < 16 || text[13] != ':' ||
      !Digits(text, 11, 2, &d.hour) || !Digits(text, 14, 2, &d.minute) || d.hour > 23 ||
      d.minute > 59) {
    return std::nullopt;
  }
  d.has_time = true;
  if (text.size() == 16) return d;
  int sec = 0;
  if (text[16] != ':' || !Digits(text, 17, 2, &sec) || sec > 59) return std::nullopt;
  d.second = sec;
  if (text.size() == 19) return d;
  if (text[19] != '.' || text.size() == 20) return std::nullopt;
  // scale is the weight of the next digit: for "07.25" the seconds become 7 + 2 * 0.1 + 5 * 0.01 =
  // 7.25.
  double scale = 0.1;
  for (std::size_t i = 20; i < text.size(); ++i, scale /= 10) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    d.second += (text[i] - '0') * scale;
  }
  return d;
}

base::Result<std::size_t> WriteXlsxReport(const std::string& path, const ReportModel& model,
                                          const std::string& subtitle, RowSource& rows,
                                          const char* parts_folder) {
  // An empty list must stop here: last_col below is the size minus 1 and would wrap around.
  if (model.columns.empty() || model.columns.size() > kMaxColumns) {
    return base::Status::InvalidArgument("the report has " + std::to_string(model.columns.size()) +
                                         " columns (1 to 16384 possible)");
  }
  lxw_workbook_options options{};
  options.constant_memory = LXW_TRUE;
  // libxlsxwriter falls back to TMPDIR by itself where it cannot make a file.
  options.tmpdir = const_cast<char*>(parts_folder);
  WorkbookCloser book{workbook_new_opt(path.c_str(), &options), path};
  if (!book.wb) {
    return base::Status::Io("the workbook " + path + " cannot be created");
  }
  lxw_worksheet* sheet = workbook_add_worksheet(book.wb, "Report");
  lxw_format* title_format = workbook_add_format(book.wb);
  format_set_bold(title_format);
  format_set_font_size(title_format, 14);
  lxw_format* header_format = workbook_add_format(book.wb);
  format_set_bold(header_format);
  format_set_bottom(header_format, LXW_BORDER_THIN);
  lxw_format* date_format = workbook_add_format(book.wb);
  format_set_num_format(date_format, "yyyy-mm-dd");
  lxw_format* datetime_format = workbook_add_format(book.wb);
  format_set_num_format(datetime_format, "yyyy-mm-dd hh:mm:ss");
  if (!sheet || !title_format || !header_format || !date_format || !datetime_format) {
    return base::Status::Io("the workbook " + path + " cannot be set up (out of memory)");
  }

  lxw_error status = LXW_NO_ERROR;
  auto check = [&](lxw_error e) {
    if (status == LXW_NO_ERROR && e != LXW_NO_ERROR) status = e;
  };
  const lxw_col_t last_col = static_cast<lxw_col_t>(model.columns.size() - 1);
  for (lxw_col_t c = 0; c <= last_col; ++c) {
    check(worksheet_set_column(sheet, c, c, model.columns[c].width, nullptr));
  }
  // The frozen rows: title, subtitle and headers stay in view while scrolling.
  worksheet_freeze_panes(sheet, kFirstDataRow, 0);
  check(worksheet_write_string(sheet, kTitleRow, 0, model.title.c_str(), title_format));
  check(worksheet_write_string(sheet, kSubtitleRow, 0, subtitle.c_str(), nullptr));
  for (lxw_col_t c = 0; c <= last_col; ++c) {
    check(worksheet_write_string(sheet, kHeaderRow, c, model.columns[c].header.c_str(),
                                 header_format));
  }

  lxw_row_t row = kFirstDataRow;
  while (status == LXW_NO_ERROR && rows.Next()) {
    if (row >= kMaxRows) {
      book.Abandon();
      return base::Status::InvalidArgument("the query answered more rows than a worksheet holds");
    }
    for (lxw_col_t c = 0; c <= last_col && status == LXW_NO_ERROR; ++c) {
      const ColumnSpec& column_def = model.columns[c];
      const std::string* value = rows.Value(c);
      // Tested in the first data row alone; in later rows a missing element falls through to the
      // blank cell below.
      if (!value && row == kFirstDataRow) {
        // The service sends every column in every row (a null as an empty
        // element), so a column missing here is a mistake in the model.
        book.Abandon();
        return base::Status::InvalidArgument("the query's result has no column " + column_def.name);
      }
      if (!value || value->empty()) continue;
      if (column_def.type == ColumnType::kNumber) {
        if (auto n = ParseNumber(*value)) {
          check(worksheet_write_number(sheet, row, c, *n, nullptr));
          continue;
        }
      } else if (column_def.type == ColumnType::kDate) {
        if (auto d = ParseDate(*value)) {
          lxw_datetime dt{d->year, d->month, d->day, d->hour, d->minute, d->second};
          check(worksheet_write_datetime(sheet, row, c, &dt,
                                         d->has_time ? datetime_format : date_format));
          continue;
        }
      }
      // Text columns come here directly, number and date columns when the value did not parse:
      // "n/a" in a number column stays readable.
      check(worksheet_write_string(sheet, row, c, value->c_str(), nullptr));
    }
    ++row;
  }
  // Next returns false at the normal end and on a failure alike, so Error has to tell them apart
  // before the file is kept.
  if (status == LXW_NO_ERROR) {
    if (auto failure = rows.Error()) {
      book.Abandon();
      return base::Status::Corruption(std::move(*failure));
    }
  }
  // row is one past the last data row: after 2 data rows it is 5, and the filter runs from row 2
  // to 4. Without data it covers the headers alone.
  check(worksheet_autofilter(sheet, kHeaderRow, 0, row > kFirstDataRow ? row - 1 : kHeaderRow,
                             last_col));
  if (status != LXW_NO_ERROR) {
    book.Abandon();
    return base::Status::Io(std::string("the report cannot be written: ") + lxw_strerror(status));
  }
  const lxw_error closed = workbook_close(book.wb);
  // Cleared before closed is examined, because workbook_close has freed the workbook even on
  // failure and the destructor would close it again.
  book.wb = nullptr;
  if (closed != LXW_NO_ERROR) {
    ::unlink(path.c_str());
    return base::Status::Io("the workbook " + path + " cannot be saved: " + lxw_strerror(closed));
  }
  return static_cast<std::size_t>(row - kFirstDataRow);
}

}  // namespace tarvo::addin
