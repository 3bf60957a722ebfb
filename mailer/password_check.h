// The start-up check of the service password: every endpoint of the
// installation is asked a question that carries it.
#pragma once

#include "base/status.h"
#include "report_object.h"

namespace tarvo::mailer {

// A SOAP-fault failure for the first endpoint whose service refuses the
// password with a fault ("the report service at URL refuses the service
// password: <the service's fault text>"); success when none does. Endpoints
// that cannot be reached or listed are left to the passes.
base::Status CheckServicePassword(ReportObject& report);

}  // namespace tarvo::mailer
