// The address of the mail service's notification socket, as the component
// stored it at this service: the settings MAIL_SOCKET_SERVER and
// MAIL_SOCKET_PORT of Excel_Service_Setting (pushed with Excel_Setting_Save).
#pragma once

#include "service/mail_notifier.h"
#include "service/database.h"

#include <optional>

namespace tarvo::service {

// The port the settings dialog stores when its port field is left empty.
inline constexpr char kDefaultMailSocketPort[] = "4321";

// nullopt when MAIL_SOCKET_SERVER is missing or blank; an empty port is
// kDefaultMailSocketPort. Throws SqlError.
std::optional<MailSocketAddress> ReadMailSocketAddress(SqlSession& session);

}  // namespace tarvo::service
