// The line protocol of the mail service's notification socket. A report
// service that has queued a job connects and sends one line per notification:
//
//   QUEUED <endpoint URL>            e.g. "QUEUED http://10.0.0.5:8888/tarvo_WebService/MyWebService"
//
// ended by LF (CR LF is accepted). The mail service answers each line with
// "OK" (a pass for that endpoint is due), "ERR unknown endpoint" (the URL is
// not in its endpoint list; the connection stays open) or "ERR <reason>"
// followed by the end of the connection for anything else. A notification
// carries no job data: it only brings forward the pass that would fetch the
// job anyway, so nothing sent here can make the service mail anything it does
// not find queued at the endpoint.
#pragma once

#include "base/status.h"

#include <string>
#include <string_view>

namespace tarvo::mailer {

// Longest line accepted, terminator included.
inline constexpr std::size_t kMaxNotificationLine = 2048;

// The endpoint URL of one line (without its LF or CR LF), or an
// invalid-argument failure when the line is not a notification: another word
// than QUEUED, no URL or more than one, bytes outside printable ASCII.
base::Result<std::string> ParseNotification(std::string_view line);

// The notification line for an endpoint URL, LF included.
std::string NotificationLine(std::string_view endpoint_url);

// The form of an endpoint URL in which two spellings of one endpoint compare
// equal: scheme and host in lower case, the scheme's default port (80 for
// http, 443 for https) left out. The path is kept as it is.
std::string EndpointKey(std::string_view url);

}  // namespace tarvo::mailer
