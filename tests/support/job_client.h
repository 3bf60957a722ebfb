// A client of the report service's enqueue interface (POST
// /tarvo_WebService/jobs) for tests and benchmarks, with libcurl.
#pragma once

#include <string>

namespace tarvo::testing {

struct JobAnswer {
  long status = 0;  // HTTP status; 0 when no answer came
  std::string body;
};

// POSTs `json` to the jobs path next to service_url (the SOAP endpoint URL)
// with the password in an Authorization: Basic header.
JobAnswer PostJob(const std::string& service_url, const std::string& json,
                  const std::string& password);

}  // namespace tarvo::testing
