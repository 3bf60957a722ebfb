// Notices jobs that enter a PostgreSQL queue, also those other programs
// insert with SQL: a thread with its own libpq connection LISTENs on
// kQueueChannel (service/queue_notify.h), on which the queue's insert trigger
// notifies, and runs `on_queued` for every batch of notifications. A lost
// connection is logged once and made again every second; after it is back,
// `on_queued` runs once, since notifications sent in between were lost.
//
// Thread-safe: on_queued is called on the watch's thread.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

namespace tarvo::service {

class PostgresQueueWatch {
 public:
  // uri: the service database. `log` must outlive the watch.
  PostgresQueueWatch(std::string uri, std::function<void()> on_queued, std::ostream& log,
                     std::chrono::milliseconds retry_interval = std::chrono::seconds(1));
  ~PostgresQueueWatch();
  PostgresQueueWatch(const PostgresQueueWatch&) = delete;
  PostgresQueueWatch& operator=(const PostgresQueueWatch&) = delete;

 private:
  void Run();

  const std::string uri_;
  const std::function<void()> on_queued_;
  std::ostream& log_;
  const std::chrono::milliseconds retry_interval_;
  int stop_fd_;
  std::thread thread_;
};

}  // namespace tarvo::service
