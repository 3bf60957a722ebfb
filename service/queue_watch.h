// Notices jobs that other programs insert into the SQLite queue
// (Excel_Param_Mas_Buffer) with SQL, past the service: a thread watches the
// database's folder with inotify (the database file, its -wal and -journal),
// and on a change, or at the latest every second, compares the database's
// data_version; when the database changed and the highest PK_NO of the queue
// has grown, a job has entered the queue and `on_queued` runs. (The mail
// services fetch jobs in PK_NO order after the last one handled, so a job
// below the highest key would not be fetched any sooner.)
//
// Thread-safe: the watch runs on its own thread with its own read-only
// connection; on_queued is called on that thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace tarvo::service {

class SqliteQueueWatch {
 public:
  // Starts watching db_path (which must exist with the schema). Errors of the
  // watch go to `log` (which must outlive the watch); the watch then retries
  // at its next check.
  SqliteQueueWatch(std::string db_path, std::function<void()> on_queued, std::ostream& log,
                   std::chrono::milliseconds fallback_interval = std::chrono::seconds(1));
  ~SqliteQueueWatch();
  SqliteQueueWatch(const SqliteQueueWatch&) = delete;
  SqliteQueueWatch& operator=(const SqliteQueueWatch&) = delete;

 private:
  void Run(std::optional<int64_t> start_top);

  const std::string db_path_;
  const std::function<void()> on_queued_;
  std::ostream& log_;
  const std::chrono::milliseconds fallback_interval_;
  int stop_fd_;
  std::thread thread_;
};

}  // namespace tarvo::service
