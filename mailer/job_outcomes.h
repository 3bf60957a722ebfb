// What becomes of a job after a delivery attempt: the outcome is recorded at
// the report service and in the delivery record, temporary failures are
// scheduled for a later pass, and outcomes the service did not record are
// reported again each time the job is fetched until it has them.
//
// Retry schedule of temporary failures: the job is tried again after 1, 2, 4
// ... minutes (the first delay and the cap are settable; defaults 60 s and one
// hour) until `retry_hours` have passed since its first failure; then it is
// given up. Meanwhile the jobs behind it are mailed. Each temporary failure is
// reported with Report_Mail_Operation "6" (the service keeps the job queued
// and holds the retry time); a service that does not take "6" gets it as a
// failure ("4"). The schedule is also kept in the delivery record, so a
// service without retry times is not asked to hand the job out early.
//
// Texts recorded at the service say "temporary failure …" or "permanent
// failure …" and carry the SMTP server's reply line.
#pragma once

#include "base/status.h"
#include "delivery_record.h"
#include "endpoints.h"
#include "report_object.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace tarvo::mailer {

struct RetryPolicy {
  int retry_hours = 48;   // MAIL_RETRY_HOURS
  int first_delay_s = 60;
  int max_delay_s = 3600;
};

class JobOutcomes {
 public:
  // Borrowed; they must outlive this object. `client` (may be null) is the
  // component's service client, for Report_Mail_Operation "3" with a message
  // and "6"; without it a success goes as "OK" and a temporary failure as a
  // failure. `now` gives the time (a seam for tests).
  JobOutcomes(ReportObject& report, ReportObject* client, DeliveryRecord& record, RetryPolicy policy,
              std::function<std::time_t()> now = [] { return std::time(nullptr); });

  // What to do with job `pk` that fQuery has just fetched at `e`.
  enum class Step {
    kHandle,  // mail it
    kSkip,    // not due yet, or given up: leave it
    kDone,    // its mail went out (or it was given up) before: its outcome was reported again
  };
  // *line (for stdout) says what was done for kDone, and why for kSkip.
  Step Before(const Endpoint& e, const std::string& pk, std::string* line);

  // The server accepted the mail: recorded and flushed. An I/O failure when
  // the record could not be written.
  base::Status Accepted(const Endpoint& e, const std::string& pk);

  // The outcomes; each answers the text for the job's stdout line.
  std::string Success(const Endpoint& e, const std::string& pk,
                      const std::vector<std::string>& refused);
  std::string NoMailWanted(const Endpoint& e, const std::string& pk);
  std::string Temporary(const Endpoint& e, const std::string& pk, const std::string& reason);
  std::string Permanent(const Endpoint& e, const std::string& pk, const std::string& reason);

  // True when nothing is left to do for job `pk` (the position may pass it).
  bool Finished(const Endpoint& e, const std::string& pk) const;

  // Record errors met so far (for stderr), emptied by the call.
  std::vector<std::string> TakeErrors();

 private:
  // Records a failure at the service; true when it answered 1.
  bool ReportFailure(const Endpoint& e, const std::string& type, const std::string& pk,
                     const std::string& message);
  bool ReportSuccess(const Endpoint& e, const std::string& pk, const std::string& message);
  // Keeps the failure of a record write for TakeErrors.
  void Check(const base::Status& recorded);

  // Report_Mail_Operation through the client; not found without one.
  base::Result<std::int32_t> MailOperation(const std::string& type, const std::string& pk,
                                           const std::string& message);

  ReportObject& report_;
  ReportObject* client_;
  DeliveryRecord& record_;
  RetryPolicy policy_;
  std::function<std::time_t()> now_;
  std::vector<std::string> errors_;
};

// "in N min" / "in N s" for a delay in seconds.
std::string DelayText(int seconds);

}  // namespace tarvo::mailer
