// Tells the mail service that a job has entered the queue: a connection to
// the mail service's notification socket and one line
// "QUEUED <endpoint URL>" (the URL under which the mail service reaches this
// service), answered by "OK" or "ERR <reason>". The socket's address is read
// afresh for every notification, so a changed setting applies at once.
//
// Notifying never blocks the caller: JobQueued only marks a notification as
// due; a thread of its own connects (1 s time-out for the connection and for
// the answer) and sends. Notifications that come while one is being sent are
// sent as one more. Failing to reach the mail service costs nothing but a log
// line (written when the outcome changes, not for every job): the mail
// service still finds the job at its next pass.
//
// Thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

namespace tarvo::service {

struct MailSocketAddress {
  std::string host;
  std::string port;
};

class MailNotifier {
 public:
  // The address, or nullopt when no notification is to be sent (no address
  // set); may throw, which is logged like an unreachable socket.
  using AddressSource = std::function<std::optional<MailSocketAddress>()>;

  // endpoint_url: the URL named in the notification. `log` gets the log lines
  // and must outlive the notifier.
  MailNotifier(std::string endpoint_url, AddressSource address, std::ostream& log,
               std::chrono::milliseconds timeout = std::chrono::seconds(1));
  // Sends a notification still due, then stops the thread.
  ~MailNotifier();
  MailNotifier(const MailNotifier&) = delete;
  MailNotifier& operator=(const MailNotifier&) = delete;

  // A job has entered the queue. Returns at once.
  void JobQueued();

  // Notifications sent and answered with OK so far.
  int delivered() const;

 private:
  void Run();
  // Sends one notification; "" on success, else why not.
  std::string SendOnce(const MailSocketAddress& address);
  void Log(const std::string& outcome);

  const std::string endpoint_url_;
  const AddressSource address_;
  std::ostream& log_;
  const std::chrono::milliseconds timeout_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false;
  bool stopping_ = false;
  int delivered_ = 0;
  std::string last_outcome_;  // the last logged outcome ("" = reached)
  std::thread thread_;
};

}  // namespace tarvo::service
