// Job leases at the report service, so that many workers (processes of one
// installation, or other installations) share one queue and no job is
// produced or mailed twice.
//
// The service is reached through the component's own service client, an
// object of tarvo_Excel_Report.clsws_zuRPT_OC4J made by the same loader as the
// report object: in the same process it uses the endpoint and the service
// password the report object set last, so Supported() first points the
// component at the endpoint (fGet_DB_Value of a query on the lease columns,
// which also tells whether the service leases).
//
// Report_Mail_Operation types used: "5" lease after a key, "8" lease a job
// whose lease ran out, "7" release. An answer of 0 is "no job"; a call that
// fails gives the client's reason.
//
// Single-threaded, like the report object.
#pragma once

#include "base/status.h"
#include "endpoints.h"
#include "report_object.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace tarvo::mailer {

// "w<number>@<host>:<install folder>": stable across restarts of the worker.
std::string WorkerId(int number, const std::string& host, const std::string& install);

class JobLeases {
 public:
  // Both objects are borrowed; client is a kServiceClientClass object.
  JobLeases(ReportObject& report, ReportObject& client, std::string worker_id);

  const std::string& worker_id() const { return worker_id_; }
  // The component's service client (also used to record outcomes).
  ReportObject& client() { return client_; }

  // Points the component at e and tells whether its service leases jobs:
  // true when it answers the lease columns, false when it refuses them with a
  // fault; a failure when the service cannot be asked (then nobody can tell,
  // and the endpoint must not be worked without leases).
  base::Result<bool> Supported(const Endpoint& e);
  // True the first time it is asked for e (to say once that the mail service
  // works alone on a service without leases).
  bool FirstTimeAlone(const Endpoint& e) { return alone_told_.insert(e.wsdl).second; }

  // The job leased after key `after` ("5"), or after `after` among jobs whose
  // lease ran out ("8"); 0 when there is none.
  base::Result<std::int64_t> Lease(const std::string& after);
  base::Result<std::int64_t> LeaseAbandoned(const std::string& after);
  // Gives the lease of job up without an outcome.
  base::Status Release(const std::string& job);

 private:
  base::Result<std::int64_t> Call(const char* type, const std::string& key);

  ReportObject& report_;
  ReportObject& client_;
  std::string worker_id_;
  std::set<std::string> alone_told_;
};

}  // namespace tarvo::mailer
