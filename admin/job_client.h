// The client side of a report service's enqueue interface (POST
// /tarvo_WebService/jobs, docs/report-service.md), with libcurl.
#pragma once

#include "base/status.h"

#include <string>

namespace tarvo::admin {

// The jobs URL beside an endpoint URL: the last segment of its path replaced
// by "jobs", without query or fragment
// ("http://h:8888/tarvo_WebService/MyWebService" → "http://h:8888/tarvo_WebService/jobs").
// Fails (invalid argument) for a URL that is not http:// or https://.
base::Result<std::string> JobsUrlFor(const std::string& endpoint_url);

struct JobPostAnswer {
  long status = 0;    // the HTTP status
  std::string body;   // the answer's JSON
};

// POSTs the job to jobs_url with the service password in an Authorization:
// Basic header. The password is sent only over https:// (the certificate is
// verified) or to a loopback host; anything else is refused before
// connecting. Fails (invalid argument) when refused, (transport) when no
// answer came.
base::Result<JobPostAnswer> PostJob(const std::string& jobs_url, const std::string& json,
                                    const std::string& password);

}  // namespace tarvo::admin
