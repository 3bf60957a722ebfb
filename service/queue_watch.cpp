// inotify on the database folder, PRAGMA data_version and the highest queue key.
#include "service/queue_watch.h"

#include "service/sqlite_db.h"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tarvo::service {
namespace {

// The connection of the watch and what it last saw.
class QueueState {
 public:
  explicit QueueState(const std::string& db_path)
      : conn_(Connection::Open(db_path, Connection::Mode::kReadOnly)),
        version_(conn_, "PRAGMA data_version"),
        top_(conn_, "SELECT coalesce(max(PK_NO), 0) FROM Excel_Param_Mas_Buffer") {
    last_version_ = Version();
    last_top_ = Top();
  }
  // Compares the next check against top instead of the queue as this
  // connection first saw it.
  void StartFrom(int64_t top) {
    last_top_ = top;
    last_version_ = -1;
  }
  // The highest queue key now.
  int64_t CurrentTop() { return Top(); }
  // True when the highest queue key grew since the last call.
  bool Grew() {
    const int64_t version = Version();
    if (version == last_version_) return false;
    last_version_ = version;
    const int64_t top = Top();
    const bool grew = top > last_top_;
    last_top_ = top;
    return grew;
  }

 private:
  int64_t Version() { return Single(version_); }
  int64_t Top() { return Single(top_); }
  static int64_t Single(Statement& stmt) {
    stmt.Reset();
    const int64_t value = stmt.Step() ? stmt.Int(0) : 0;
    stmt.Reset();
    return value;
  }

  Connection conn_;
  Statement version_;
  Statement top_;
  int64_t last_version_ = 0;
  int64_t last_top_ = 0;
};

}  // namespace

SqliteQueueWatch::SqliteQueueWatch(std::string db_path, std::function<void()> on_queued,
                                   std::ostream& log, std::chrono::milliseconds fallback_interval)
    : db_path_(std::move(db_path)),
      on_queued_(std::move(on_queued)),
      log_(log),
      fallback_interval_(fallback_interval),
      stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  // The queue as it is when the constructor returns is the starting point,
  // so a job inserted right after (before the thread has run) is noticed.
  std::optional<int64_t> start_top;
  try {
    start_top = QueueState(db_path_).CurrentTop();
  } catch (const std::exception&) {
    // The thread reports the failure and retries.
  }
  thread_ = std::thread([this, start_top] { Run(start_top); });
}

SqliteQueueWatch::~SqliteQueueWatch() {
  const uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  thread_.join();
  ::close(stop_fd_);
}

void SqliteQueueWatch::Run(std::optional<int64_t> start_top) {
  const std::filesystem::path db = std::filesystem::absolute(db_path_);
  const int notify_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (notify_fd < 0 || ::inotify_add_watch(notify_fd, db.parent_path().c_str(),
                                           IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE |
                                               IN_MOVED_TO) < 0) {
    log_ << "tarvo_report_service: the database folder cannot be watched (" << ::strerror(errno)
         << "); jobs inserted with SQL are noticed within "
         << fallback_interval_.count() << " ms" << std::endl;
  }
  std::optional<QueueState> state;
  std::string last_error;
  while (true) {
    try {
      if (!state) {
        state.emplace(db_path_);
        if (start_top) state->StartFrom(*start_top);
        start_top.reset();
      }
      if (state->Grew()) on_queued_();
      last_error.clear();
    } catch (const std::exception& e) {
      state.reset();
      if (last_error != e.what()) {
        last_error = e.what();
        log_ << "tarvo_report_service: the queue cannot be watched: " << e.what() << std::endl;
      }
    }
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {notify_fd, POLLIN, 0}};
    const int n = ::poll(fds, notify_fd >= 0 ? 2 : 1, static_cast<int>(fallback_interval_.count()));
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    if (notify_fd >= 0 && (fds[1].revents & POLLIN)) {
      // Drain the events; one check covers them all.
      alignas(inotify_event) char buf[4096];
      while (::read(notify_fd, buf, sizeof buf) > 0) {
      }
    }
  }
  if (notify_fd >= 0) ::close(notify_fd);
}

}  // namespace tarvo::service
