// One pass of the mail service over every configured endpoint: fetch each
// queued job through the report object, build and deliver its mail, report the
// outcome to the service, and keep the position in each endpoint's queue in
// the state file.
//
// Retries: a job whose mail cannot be built or sent, or whose report cannot be
// produced, is reported with fReport_Mail_Fail and the endpoint is left for
// this pass (the job is tried again at the next pass, not in a loop). After
// max_attempts failed tries the job is given up: the position moves past it
// (the service keeps it queued as failed until its overdue purge), so one bad
// job never blocks the queue behind it for good.
//
// Single-threaded.
#pragma once

#include "attachment_fetch.h"
#include "delivery.h"
#include "endpoints.h"
#include "job_lease.h"
#include "mail_settings.h"
#include "report_object.h"
#include "state_file.h"

#include <atomic>
#include <functional>
#include <optional>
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
    int max_attempts = 3;
    // Workers of one installation (--workers): each has a number (1 is the
    // first) and an id shown in front of its output lines ("" shows none).
    int worker_number = 1;
    std::string worker_id;
  };
  // Everything is borrowed and must outlive the service. `out` gets one line
  // per job, `err` the errors. With `leases`, the jobs of a service that
  // leases are leased before they are fetched (job_lease.h); a service
  // without leases is worked as before, by worker 1 only.
  MailService(ReportObject& report, const MailSettings& settings, Delivery& delivery,
              Fetcher& fetcher, StateFile& state, std::ostream& out, std::ostream& err,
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
  // Fetches the first job after key `after` and mails it. With `leased`,
  // only that job (which this worker holds) is handled; `behind`: the job is
  // behind the worker's place, which does not move. false: leave the endpoint
  // for this pass.
  bool HandleNext(const Endpoint& e, EndpointState* st, const std::string& after,
                  const std::string& leased, bool behind);
  // The mail of the current job, or nullopt with *error.
  std::optional<MailMessage> BuildMail(const Endpoint& e, const Job& job, std::string* error);
  // Reads the current job record through the getters.
  std::optional<Job> ReadJob(std::string* error);
  void Advance(const Endpoint& e, EndpointState* st, const std::string& pk);
  // Records a failed try; true when the job was given up (the position moved
  // past it), false when it is to be tried again at the next pass.
  bool Failed(const Endpoint& e, EndpointState* st, const std::string& pk,
              const std::string& reason);
  void SaveState();
  void Line(const Endpoint& e, const std::string& pk, const std::string& outcome);

  ReportObject& report_;
  const MailSettings& settings_;
  Delivery& delivery_;
  Fetcher& fetcher_;
  StateFile& state_;
  std::ostream& out_;
  std::ostream& err_;
  bool every_endpoint_worked_ = true;
  Options options_;
  JobLeases* leases_;
  std::string charset_ = "UTF-8";  // of this pass's mails (MAIL_ENCODING when usable)
};

}  // namespace tarvo::mailer
