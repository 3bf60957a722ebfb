// Keeps the notification socket (WakeServer) on the address that the
// installation's settings MAIL_SOCKET_SERVER and MAIL_SOCKET_PORT name
// (default 127.0.0.1:4321; port 0 picks a free port). Settings are read again
// at every pass, so a changed address takes effect without a restart. When
// the address cannot be bound the service goes on polling every MAIL_INTERVAL
// and tries again at its next pass.
//
// Single-threaded (the mail service's loop).
#pragma once

#include "report_object.h"
#include "wake_server.h"
#include "wake_up.h"

#include <memory>
#include <ostream>
#include <string>

namespace tarvo::mailer {

inline constexpr char kDefaultSocketServer[] = "127.0.0.1";
inline constexpr char kDefaultSocketPort[] = "4321";

class WakeListener {
 public:
  // `err` gets one line when the socket starts listening or cannot.
  WakeListener(WakeUp& hub, std::ostream& err) : hub_(hub), err_(err) {}

  // Reads m_Socket_Server and m_Socket_Port (fGet_Setting must have run) and
  // listens there, unless it already does.
  void Update(ReportObject& report);

  // True while the socket listens.
  bool listening() const { return server_ != nullptr; }

 private:
  WakeUp& hub_;
  std::ostream& err_;
  std::unique_ptr<WakeServer> server_;
  std::string host_, port_;  // the address of the settings last used
  std::string last_error_;
};

}  // namespace tarvo::mailer
