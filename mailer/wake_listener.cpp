// Binding the notification socket to the address of the settings.
#include "wake_listener.h"

namespace tarvo::mailer {
namespace {

std::string Trimmed(std::string s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

void WakeListener::Update(ReportObject& report) {
  // A property that cannot be read counts as not set.
  const auto server = report.GetText("m_Socket_Server");
  const auto socket_port = report.GetText("m_Socket_Port");
  std::string host = server ? Trimmed(*server) : std::string();
  std::string port = socket_port ? Trimmed(*socket_port) : std::string();
  if (host.empty()) host = kDefaultSocketServer;
  if (port.empty()) port = kDefaultSocketPort;
  // A running listener with unchanged settings is left alone. After a failed start server_ is
  // null, so each call tries again even with the same host and port.
  if (server_ != nullptr && host == host_ && port == port_) return;
  // The old server goes before the new one starts, so the two do not compete for the same address.
  server_.reset();
  host_ = host;
  port_ = port;
  std::string error;
  // The digit and length checks come first so that stoi cannot overflow: 123456 is refused by its
  // length, 70000 by its value.
  if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
      std::stoi(port) > 65535) {
    error = "cannot listen on " + host + ":" + port + ": the port is not a number from 0 to 65535";
  } else {
    auto started = WakeServer::Start(host, port, hub_);
    if (started) {
      server_ = std::move(*started);
    } else {
      error = started.status().message();
    }
  }
  if (server_ != nullptr) {
    // Forgotten on success so that the same error is printed again if it returns later; while it
    // persists, it is printed once.
    last_error_.clear();
    err_ << "tarvo_excel_mail: listening for queue notifications on " << host << ":"
         << server_->port() << std::endl;
  } else if (error != last_error_) {
    last_error_ = error;
    err_ << "tarvo_excel_mail: queue notifications are not received: " << error
         << " (queued jobs are found at the passes every MAIL_INTERVAL seconds)" << std::endl;
  }
}

}  // namespace tarvo::mailer
