// Housekeeping of the mail service. It only ever removes files directly inside
// the installation's log/, the report folder and the outbox (no sub-folders,
// no links followed), and only files whose names it knows:
//
// - once a day, log files "YYYY-MM-DD.log" whose date is more than
//   MAIL_LOG_KEEP_DAYS (default 90) days before today;
// - once a day, reports "<endpoint>_<job>.xlsx" last written more than
//   MAIL_OVERTIME_DAYS days ago that no pending retry still needs;
// - at start, hidden temporary files ".<endpoint>_<job>[.xlsx].XXXXXX" that a
//   killed writer (the mail service's outbox, the add-in's reports) left behind.
//
// Single-threaded. The clock is a seam for tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

namespace tarvo::mailer {

inline constexpr int kDefaultLogKeepDays = 90;

struct HousekeepingFolders {
  std::filesystem::path log;      // <install>/log
  std::filesystem::path reports;  // MAIL_FILE_PATH; empty: none
  std::filesystem::path outbox;   // --outbox; empty: none
};

class Housekeeping {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  // true when the report of job `job` of endpoint `endpoint` is still needed.
  using StillNeeded = std::function<bool(const std::string& endpoint, const std::string& job)>;

  // `out` gets one line per file removed or that could not be removed.
  Housekeeping(std::ostream& out, Clock clock = std::chrono::system_clock::now)
      : out_(out), clock_(std::move(clock)) {}

  // Removes the leftover hidden temporary files of the report folder and the
  // outbox. Returns how many were removed.
  int RemoveLeftovers(const HousekeepingFolders& folders);

  // The daily part: runs when it has not run yet today (local date), else does
  // nothing. `log_keep_days` and `overtime_days` are the settings' texts; an
  // empty MAIL_LOG_KEEP_DAYS means 90, any other text that is not a whole
  // number of days above 0 keeps every file of that kind (with a line on
  // `out`). Returns how many files were removed.
  int RunDaily(const HousekeepingFolders& folders, const std::string& log_keep_days,
               const std::string& overtime_days, const StillNeeded& still_needed);

 private:
  int RemoveOldLogs(const std::filesystem::path& log, int keep_days);
  int RemoveOldReports(const std::filesystem::path& reports, int days,
                       const StillNeeded& still_needed);
  bool Remove(const std::filesystem::path& file, const std::string& why);

  std::ostream& out_;
  Clock clock_;
  std::optional<int> last_day_;  // local day number of the last daily run
};

}  // namespace tarvo::mailer
