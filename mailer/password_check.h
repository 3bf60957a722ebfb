// The start-up check of the service password: every endpoint of the
// installation is asked a question that carries it.
#pragma once

#include "report_object.h"

#include <optional>
#include <string>

namespace tarvo::mailer {

// The message for the first endpoint whose service refuses the password with
// a fault ("the report service at URL refuses the service password: <the
// service's fault text>"); nullopt when none does. Endpoints that cannot be
// reached or listed are left to the passes (*error may say why).
std::optional<std::string> FirstPasswordRefusal(ReportObject& report, std::string* error);

}  // namespace tarvo::mailer
