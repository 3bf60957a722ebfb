/*
 * Deletes aged logs, aged reports and orphaned temporary files, choosing them by matching whole
 * file names against three fixed patterns. RunDaily compares the local day with last_day_, turns
 * the settings' texts into day counts with Days and hands these to RemoveOldLogs and
 * RemoveOldReports; RemoveLeftovers is a separate entry that does not look at the day. The three
 * removers walk one folder each time through EachFile and delete through Remove, which reports to
 * out_ and tells the caller whether to count the file. A log's age comes from the date in its
 * name, a report's from its last write time.
 */
#include "housekeeping.h"

#include <cctype>
#include <charconv>
#include <ctime>
#include <regex>

namespace tarvo::mailer {

namespace fs = std::filesystem;

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int DayNumber(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return static_cast<int>(
      sys_days(year_month_day(year(y), month(m), day(d))).time_since_epoch().count());
}

// Works on calendar dates, not spans of 24 hours: 23:59 and 00:01 of the next local day differ by
// 1.
int LocalDay(std::chrono::system_clock::time_point t) {
  const std::time_t c = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  ::localtime_r(&c, &tm);
  return DayNumber(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                   static_cast<unsigned>(tm.tm_mday));
}

// Blanks around the number are ignored, but from_chars must consume everything between them: " 30
// " gives 30, while "30d", "+5", "0" and a number too large for int give nothing.
std::optional<int> Days(const std::string& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::nullopt;
  const auto last = text.find_last_not_of(' ');
  int value = 0;
  const auto r = std::from_chars(text.data() + first, text.data() + last + 1, value);
  if (r.ec != std::errc{} || r.ptr != text.data() + last + 1 || value <= 0) return std::nullopt;
  return value;
}

// The regular files directly in `folder` (links and sub-folders left out).
template <typename Visit>
void EachFile(const fs::path& folder, Visit visit) {
  // The error_code overloads keep the walk from throwing: a folder that is missing or cannot be
  // read just ends it.
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec)) return;
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code st_ec;
    // The link test is needed because is_regular_file follows links and would accept a link to a
    // regular file.
    if (it->is_symlink(st_ec) || !it->is_regular_file(st_ec)) continue;
    visit(it->path());
  }
}

const std::regex kLogName(R"((\d{4})-(\d{2})-(\d{2})\.log)");
const std::regex kReportName(R"((\d+)_(\d+)\.xlsx)");
// Matches both ".12_345.xlsx.a1B2c3" and ".12_345.a1B2c3"; the leading dot keeps finished reports
// out.
const std::regex kLeftoverName(R"(\.\d+_\d+(\.xlsx)?\.[A-Za-z0-9]{6})");

}  // namespace

bool Housekeeping::Remove(const fs::path& file, const std::string& why) {
  std::error_code ec;
  // remove answers false without an error when the file is already gone, so that case is neither
  // logged nor counted.
  if (fs::remove(file, ec)) {
    out_ << "tarvo_excel_mail: removed " << file.string() << " (" << why << ")" << std::endl;
    return true;
  }
  if (ec) {
    out_ << "tarvo_excel_mail: " << file.string() << " cannot be removed: " << ec.message()
         << std::endl;
  }
  return false;
}

int Housekeeping::RemoveLeftovers(const HousekeepingFolders& folders) {
  int removed = 0;
  for (const fs::path* folder : {&folders.reports, &folders.outbox}) {
    EachFile(*folder, [&](const fs::path& file) {
      if (std::regex_match(file.filename().string(), kLeftoverName) &&
          Remove(file, "a temporary file left behind by an earlier run")) {
        ++removed;
      }
    });
  }
  return removed;
}

int Housekeeping::RemoveOldLogs(const fs::path& log, int keep_days) {
  // With 90 days and today as day 20000 this is 19910: a log of day 19910 stays, one of 19909
  // goes.
  const int oldest_kept = LocalDay(clock_()) - keep_days;
  int removed = 0;
  EachFile(log, [&](const fs::path& file) {
    std::smatch m;
    const std::string name = file.filename().string();
    if (!std::regex_match(name, m, kLogName)) return;
    const int y = std::stoi(m[1]);
    const unsigned mo = static_cast<unsigned>(std::stoi(m[2]));
    const unsigned d = static_cast<unsigned>(std::stoi(m[3]));
    using namespace std::chrono;
    // The pattern also lets names such as 2023-13-45.log through; they are no dates and their
    // files stay.
    if (!year_month_day(year(y), month(mo), day(d)).ok()) return;
    if (DayNumber(y, mo, d) < oldest_kept &&
        Remove(file, "log older than " + std::to_string(keep_days) + " days")) {
      ++removed;
    }
  });
  return removed;
}

int Housekeeping::RemoveOldReports(const fs::path& reports, int days,
                                   const StillNeeded& still_needed) {
  const auto now = clock_();
  int removed = 0;
  EachFile(reports, [&](const fs::path& file) {
    std::smatch m;
    const std::string name = file.filename().string();
    if (!std::regex_match(name, m, kReportName)) return;
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    if (ec) return;
    // The file clock may count from another epoch than the system clock, so the time is converted
    // before subtracting.
    const auto written_at = std::chrono::file_clock::to_sys(written);
    if (now - written_at <= std::chrono::hours(24) * days) return;
    // Asked last, with the two numbers of the name: 12_345.xlsx asks for "12" and "345". An empty
    // function protects no report.
    if (still_needed && still_needed(m[1], m[2])) return;
    if (Remove(file, "report older than " + std::to_string(days) + " days")) ++removed;
  });
  return removed;
}

int Housekeeping::RunDaily(const HousekeepingFolders& folders, const std::string& log_keep_days,
                           const std::string& overtime_days, const StillNeeded& still_needed) {
  const int today = LocalDay(clock_());
  if (last_day_ == today) return 0;
  // Set before the work, so a file that could not be removed waits for the next local day. The day
  // is held in memory only: a new object runs again on the same day.
  last_day_ = today;
  int removed = 0;
  // Only a blank text falls back to the default. A malformed one gives no value, so a typing
  // mistake deletes no logs.
  const std::optional<int> keep =
      log_keep_days.find_first_not_of(' ') == std::string::npos ? kDefaultLogKeepDays
                                                                  : Days(log_keep_days);
  if (keep) {
    removed += RemoveOldLogs(folders.log, *keep);
  } else {
    out_ << "tarvo_excel_mail: MAIL_LOG_KEEP_DAYS '" << log_keep_days
         << "' is not a whole number of days above 0: no log file is removed" << std::endl;
  }
  // A blank text keeps all reports without a message, unlike the blank log setting, which has a
  // default.
  if (const std::optional<int> days = Days(overtime_days)) {
    removed += RemoveOldReports(folders.reports, *days, still_needed);
  } else if (!folders.reports.empty() && overtime_days.find_first_not_of(' ') != std::string::npos) {
    out_ << "tarvo_excel_mail: MAIL_OVERTIME_DAYS '" << overtime_days
         << "' is not a whole number of days above 0: no report is removed" << std::endl;
  }
  return removed;
}

}  // namespace tarvo::mailer
