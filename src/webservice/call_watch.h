// The call watch: what waits on a service call. The client's calls are
// synchronous, on the caller's thread; a user interface that must stay alive
// while one waits installs a watch in the environment (base/environment.h).
// The transport tells it when a call starts, every 50 ms or so while the call
// waits for its answer (connecting, sending or receiving), and when the call
// is over; the watch can abandon the call then. Without a watch a call just
// waits until it is answered or its time-outs end it.
//
// Threading: the calls come on the thread that makes the service call.
#pragma once

#include <chrono>
#include <string>

namespace tarvo::webservice {

// The failure of a call that a watch abandoned.
inline constexpr char kCallCancelledText[] = "The operation was cancelled";

class CallWatch {
 public:
  virtual ~CallWatch() = default;
  // A call to `url` is about to start; false abandons it before anything is sent.
  virtual bool Starting(const std::string& url) = 0;
  // The call to `url` has waited `elapsed` so far; false abandons it.
  virtual bool Waiting(const std::string& url, std::chrono::milliseconds elapsed) = 0;
  // The call to `url` is over: answered, failed or abandoned.
  virtual void Finished(const std::string& url) = 0;
};

// The watch of the environment, or nullptr.
CallWatch* CurrentCallWatch();

}  // namespace tarvo::webservice
