// One pass of the mail service over every configured endpoint: fetch each
// queued job through the report object, build and deliver its mail, and
// record the outcome at the service and in the delivery record
// (job_outcomes.h, delivery_record.h).
//
// Per endpoint the pass starts after the record's position and asks fQuery
// for one job after the other. A job whose mail went out before, or that was
// given up, is not handled again (an outcome the service has not recorded is
// reported again); a job that failed for the time being is left until its
// retry time while the jobs behind it are mailed. A temporary failure
// (connection, time-out, 4xx, a report not produced, an attachment that
// cannot be fetched) is tried again later; a permanent one (5xx, an unusable
// address, a mail too big to send even with its report as a link) is given up
// at once.
//
// A mail the server refuses for its size is sent again at once with the
// report as a link (MAIL_URL_PATH followed by the report's file name).
//
// Single-threaded.
#pragma once

#include "attachment_fetch.h"
#include "base/status.h"
#include "delivery.h"
#include "endpoints.h"
#include "job_lease.h"
#include "mail_settings.h"
#include "report_object.h"
#include "delivery_record.h"
#include "job_outcomes.h"

#include <atomic>
#include <ctime>
#include <functional>
#include <set>
#include <ostream>
#include <string>

namespace tarvo::mailer {

// Compares two job keys (decimal, optional leading minus) as numbers; an empty
// key comes before every other.
int CompareKeys(const std::string& a, const std::string& b);
bool IsKey(const std::string& s);

class MailService {
 public:
  struct Options {
    int first_retry_s = 60;  // delay after a first temporary failure (doubling up to max_retry_s)
    int max_retry_s = 3600;
    std::function<std::time_t()> now = [] { return std::time(nullptr); };  // the clock
    // Workers of one installation (--workers): each has a number (1 is the
    // first) and an id shown in front of its output lines ("" shows none).
    int worker_number = 1;
    std::string worker_id;
  };
  // Everything is borrowed and must outlive the service. `out` gets one line
  // per job, `err` the errors. With `leases`, the jobs of a service that
  // leases are leased before they are fetched (job_lease.h), and temporary
  // failures are reported with the retry time ("6") through its client; a
  // service without leases is worked as before, by worker 1 only.
  MailService(ReportObject& report, const MailSettings& settings, Delivery& delivery,
              Fetcher& fetcher, DeliveryRecord& record, std::ostream& out, std::ostream& err,
              Options options, JobLeases* leases = nullptr);

  // One pass. false when the endpoint list cannot be read (nothing was done).
  // `stop` (may be null) ends the pass after the current job. With `only`, the
  // pass works on the endpoints of the list for which it answers true;
  // `listed` (may be null) receives every usable endpoint of the list.
  bool RunPass(const std::atomic<bool>* stop,
               const std::function<bool(const Endpoint&)>& only = {},
               std::vector<Endpoint>* listed = nullptr);
  // false when, in the last pass, the endpoint list was empty or an endpoint
  // could not be worked (skipped, the service not answering, a job key that
  // does not move on); a job that failed and was reported is work done.
  bool every_endpoint_worked() const { return every_endpoint_worked_; }

 private:
  struct Job;
  void RunEndpoint(const Endpoint& e, const std::atomic<bool>* stop);
  // A lease call that failed: its line, and the endpoint is left for the pass.
  void LeaseFailed(const Endpoint& e, const base::Status& failure);
  // Where the walk of an endpoint's queue stands (see RunEndpoint).
  struct Walk {
    std::string position;  // every job up to it is finished
    std::string cursor;    // the last job seen
    bool advancing = true;
  };
  // Fetches the first job after key `after` and handles it. With `leased`,
  // only that job (which this worker holds) is handled; `behind`: the job is
  // behind the worker's place, which does not move. false: leave the endpoint
  // for this pass.
  bool HandleNext(const Endpoint& e, Walk* walk, const std::string& after,
                  const std::string& leased, bool behind);
  // The mail of the current job. Invalid argument when its sender or
  // recipients cannot make a mail (or its report cannot be linked as
  // MAIL_ATTACHMENT_URL asks), not found or I/O for a report file that is not
  // there or cannot be read, else the failure of an attachment's fetch.
  // *report_link: the report's link when MAIL_URL_PATH is set.
  base::Result<MailMessage> BuildMail(const Endpoint& e, const Job& job, std::string* report_link);
  // Reads, builds and delivers the fetched job `pk`; the text of its stdout line.
  std::string HandleJob(const Endpoint& e, const std::string& pk);
  // Reads the current job record through the getters; the failure of the
  // first that fails.
  base::Result<Job> ReadJob();
  void RecordErrors();
  // Writes `note` to err once per pass.
  void Note(const std::string& note);
  void Line(const Endpoint& e, const std::string& pk, const std::string& outcome);

  ReportObject& report_;
  const MailSettings& settings_;
  Delivery& delivery_;
  Fetcher& fetcher_;
  DeliveryRecord& record_;
  std::ostream& out_;
  std::ostream& err_;
  bool every_endpoint_worked_ = true;
  Options options_;
  JobLeases* leases_;
  JobOutcomes outcomes_;
  std::set<std::string> notes_;
  std::string charset_ = "UTF-8";  // of this pass's mails (MAIL_ENCODING when usable)
};

}  // namespace tarvo::mailer
