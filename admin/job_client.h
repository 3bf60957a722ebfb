// The client side of a report service's enqueue interface (POST
// /tarvo_WebService/jobs, docs/report-service.md), with libcurl.
#pragma once

#include <optional>
#include <string>

namespace tarvo::admin {

// The jobs URL beside an endpoint URL: the last segment of its path replaced
// by "jobs", without query or fragment
// ("http://h:8888/tarvo_WebService/MyWebService" → "http://h:8888/tarvo_WebService/jobs").
// nullopt with *error for a URL that is not http:// or https://.
std::optional<std::string> JobsUrlFor(const std::string& endpoint_url, std::string* error);

struct JobPostAnswer {
  long status = 0;    // the HTTP status; 0 when no answer came (*error says why)
  std::string body;   // the answer's JSON
};

// POSTs the job to jobs_url with the service password in an Authorization:
// Basic header. The password is sent only over https:// (the certificate is
// verified) or to a loopback host; anything else is refused before
// connecting. nullopt with *error when refused or when no answer came.
std::optional<JobPostAnswer> PostJob(const std::string& jobs_url, const std::string& json,
                                     const std::string& password, std::string* error);

}  // namespace tarvo::admin
