// LISTEN on a libpq connection of its own, woken by the socket or the stop eventfd.
#include "service/queue_watch_postgres.h"

#include "base/status.h"
#include "service/postgres_database.h"
#include "service/queue_notify.h"

#include <libpq-fe.h>

#include <cerrno>
#include <memory>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tarvo::service {
namespace {

struct ConnDeleter {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;

// PQerrorMessage ends its text with a newline and may span several lines; trailing breaks are cut
// and inner ones become spaces, so "a\nb\n" gives "a b" and a log entry stays on one line.
std::string OneLine(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  for (char& c : s) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

// A connection that listens on the queue's channel, or the reason there is none.
base::Result<Conn> Listen(const std::string& uri) {
  Conn conn(PQconnectdb(uri.c_str()));
  // libpq returns null only when it is out of memory; a failed connection is still an object that
  // holds the reason and must be freed.
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    return base::Status::Transport("cannot connect to " + UriWithoutPassword(uri) + ": " +
                                   OneLine(conn ? PQerrorMessage(conn.get()) : "out of memory"));
  }
  const std::string listen = std::string("LISTEN ") + kQueueChannel;
  std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), listen.c_str()),
                                                      PQclear);
  if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
    return base::Status::Io(listen + " failed: " + OneLine(PQerrorMessage(conn.get())));
  }
  return base::Result<Conn>(std::move(conn));
}

}  // namespace

PostgresQueueWatch::PostgresQueueWatch(std::string uri, std::function<void()> on_queued,
                                       std::ostream& log, std::chrono::milliseconds retry_interval)
    : uri_(std::move(uri)),
      on_queued_(std::move(on_queued)),
      log_(log),
      retry_interval_(retry_interval),
      stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  thread_ = std::thread([this] { Run(); });
}

PostgresQueueWatch::~PostgresQueueWatch() {
  // An eventfd takes an 8-byte integer. Run never reads it back, so it stays readable and a stop
  // requested during a connection attempt is still seen at the next poll.
  const uint64_t one = 1;
  (void)!::write(stop_fd_, &one, sizeof one);
  // The join waits for a running on_queued_ to return, and must precede the close because Run
  // polls this descriptor.
  thread_.join();
  ::close(stop_fd_);
}

void PostgresQueueWatch::Run() {
  Conn conn;
  std::string last_error;
  bool was_lost = false;
  while (true) {
    if (!conn) {
      base::Result<Conn> listened = Listen(uri_);
      if (listened) {
        conn = std::move(*listened);
        // Skipped when the very first attempt succeeds, as nothing was missed since the watch
        // began.
        if (was_lost) {
          log_ << "tarvo_report_service: the queue is watched again" << std::endl;
          on_queued_();  // notifications of the time between are lost
        }
        last_error.clear();
      } else if (listened.status().message() != last_error) {
        last_error = listened.status().message();
        was_lost = true;
        log_ << "tarvo_report_service: the queue cannot be watched: " << last_error
             << " (jobs inserted with SQL wait for the mail services' next pass)" << std::endl;
      }
    }
    // poll ignores a negative descriptor and leaves its revents 0, so without a connection only
    // the stop event can wake it.
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {conn ? PQsocket(conn.get()) : -1, POLLIN, 0}};
    // Waits without limit while connected, otherwise for the retry interval (1000 ms by default).
    const int n = ::poll(fds, 2, conn ? -1 : static_cast<int>(retry_interval_.count()));
    if (n < 0 && errno != EINTR) return;
    if (fds[0].revents != 0) return;
    if (!conn || fds[1].revents == 0) continue;
    // PQnotifies only hands out what has already been read from the socket, so the input must be
    // consumed first.
    if (PQconsumeInput(conn.get()) == 0 || PQstatus(conn.get()) != CONNECTION_OK) {
      // The message belongs to the connection, so it is copied before the reset.
      const std::string error = "the connection to " + UriWithoutPassword(uri_) +
                                " was lost: " + OneLine(PQerrorMessage(conn.get()));
      conn.reset();
      was_lost = true;
      if (error != last_error) {
        last_error = error;
        log_ << "tarvo_report_service: the queue cannot be watched: " << error
             << " (jobs inserted with SQL wait for the mail services' next pass)" << std::endl;
      }
      continue;
    }
    // Empties the list before calling: three waiting notifications give one on_queued_ call.
    bool notified = false;
    while (PGnotify* note = PQnotifies(conn.get())) {
      notified = true;
      PQfreemem(note);
    }
    if (notified) on_queued_();
  }
}

}  // namespace tarvo::service
