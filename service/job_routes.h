// The HTTP route of the enqueue interface:
//   POST kJobsPath   a job as JSON (JobEnqueue::Handle)
// Other methods on the path answer 405 (HttpRouter).
#pragma once

#include "service/http_router.h"

namespace tarvo::service {

class JobEnqueue;

// Adds the route; jobs must outlive the router.
void AddJobRoutes(HttpRouter& router, JobEnqueue& jobs);

}  // namespace tarvo::service
