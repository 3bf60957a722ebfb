// Recording outcomes at the service and in the delivery record.
#include "job_outcomes.h"

#include <algorithm>

namespace tarvo::mailer {
namespace {

constexpr char kNotRecorded[] = " (the service did not record it; reported again at the next pass)";

std::string Hours(int hours) { return std::to_string(hours) + (hours == 1 ? " hour" : " hours"); }

}  // namespace

// Whole minutes are shown as minutes: 120 gives "2 min", 90 gives "90 s".
std::string DelayText(int seconds) {
  if (seconds % 60 == 0) return std::to_string(seconds / 60) + " min";
  return std::to_string(seconds) + " s";
}

JobOutcomes::JobOutcomes(ReportObject& report, ReportObject* client, DeliveryRecord& record,
                         RetryPolicy policy, std::function<std::time_t()> now)
    : report_(report), client_(client), record_(record), policy_(policy), now_(std::move(now)) {}

base::Result<std::int32_t> JobOutcomes::MailOperation(const std::string& type,
                                                      const std::string& pk,
                                                      const std::string& message) {
  if (client_ == nullptr) return base::Status::NotFound("no service client");
  return client_->CallNumber("wsm_Report_Mail_Operation", {type, pk, message});
}

// A failed write to the record does not change the outcome being returned; its message waits in
// errors_ for TakeErrors.
void JobOutcomes::Check(const base::Status& recorded) {
  if (!recorded) errors_.push_back(recorded.message());
}

std::vector<std::string> JobOutcomes::TakeErrors() { return std::exchange(errors_, {}); }

bool JobOutcomes::ReportSuccess(const Endpoint& e, const std::string& pk,
                                const std::string& message) {
  // Only the service client can carry a message. The plain call below gets neither key nor
  // message, so on that path the refused addresses do not reach the service.
  if (message != "OK" && client_ != nullptr) {
    const auto answer = MailOperation("3", pk, message);
    // Any answer is final, even one other than 1; only a call that failed goes on to the plain
    // report.
    if (answer) return *answer == 1;
  }
  const auto answer = report_.CallNumber("fReport_Mail_Success", {e.wsdl, e.char_set});
  return answer && *answer == 1;
}

bool JobOutcomes::ReportFailure(const Endpoint& e, const std::string& type, const std::string& pk,
                                const std::string& message) {
  if (type == "6") {
    const auto answer = MailOperation("6", pk, message);
    if (answer && *answer == 1) return true;
    // A service without retry times records it as a failure.
    const auto space = message.find(' ');
    // A message of type "6" starts with the delay in seconds and a blank. "120 temporary failure,
    // ..." is passed on from "temporary", since the plain failure call takes only a text.
    const std::string text = space == std::string::npos ? message : message.substr(space + 1);
    const auto failed = report_.CallNumber("fReport_Mail_Fail", {e.wsdl, e.char_set, text});
    return failed && *failed == 1;
  }
  const auto failed = report_.CallNumber("fReport_Mail_Fail", {e.wsdl, e.char_set, message});
  return failed && *failed == 1;
}

JobOutcomes::Step JobOutcomes::Before(const Endpoint& e, const std::string& pk, std::string* line) {
  line->clear();
  const JobEntry* entry = record_.Find(e, pk);
  if (entry == nullptr) return Step::kHandle;
  switch (entry->state) {
    case JobEntry::State::kSent:
      // Repeated as a bare "OK": addresses refused at the first attempt are not named again.
      if (ReportSuccess(e, pk, "OK")) {
        Check(record_.Finished(e, pk));
        *line = "mailed before; its success is recorded at the service now";
      } else {
        *line = std::string("mailed before; not sent again") + kNotRecorded;
      }
      return Step::kDone;
    case JobEntry::State::kGivenUp: {
      if (entry->reported) return Step::kSkip;
      // Copied because the text is still needed for *line after record_.GivenUp has updated the
      // job.
      const std::string reason = entry->reason;
      const bool recorded = ReportFailure(e, "4", pk, reason);
      if (recorded) Check(record_.GivenUp(e, pk, true, reason));
      *line = "given up before: " + reason + (recorded ? " (recorded at the service now)" : kNotRecorded);
      return Step::kDone;
    }
    case JobEntry::State::kDeferred:
      // A job is due from the very second of next_try on; before that it is left alone without
      // asking the service.
      if (now_() < entry->next_try) return Step::kSkip;
      return Step::kHandle;
  }
  return Step::kHandle;
}

// To be called before Success: should the service call fail or the process stop in between, Before
// finds the job as sent and reports it without mailing it twice.
base::Status JobOutcomes::Accepted(const Endpoint& e, const std::string& pk) {
  return record_.Sent(e, pk);
}

std::string JobOutcomes::Success(const Endpoint& e, const std::string& pk,
                                 const std::vector<std::string>& refused) {
  std::string message = "OK";
  if (!refused.empty()) {
    message = "OK; not delivered to:";
    // Two refused addresses a and b give "OK; not delivered to: a; b".
    for (std::size_t i = 0; i < refused.size(); ++i) message += (i ? "; " : " ") + refused[i];
  }
  if (ReportSuccess(e, pk, message)) {
    Check(record_.Finished(e, pk));
    return "";
  }
  return kNotRecorded;
}

std::string JobOutcomes::NoMailWanted(const Endpoint& e, const std::string& pk) {
  if (ReportSuccess(e, pk, "OK")) return "";
  // Nothing was sent, but the success is still to be recorded.
  Check(record_.Sent(e, pk));
  return kNotRecorded;
}

std::string JobOutcomes::Temporary(const Endpoint& e, const std::string& pk,
                                   const std::string& reason) {
  const std::time_t now = now_();
  const JobEntry* entry = record_.Find(e, pk);
  JobEntry next;
  const bool deferred = entry != nullptr && entry->state == JobEntry::State::kDeferred;
  // A series of failures keeps the time of its first one, so the limit below counts from there and
  // not from the last try. An entry in any other state starts a new series.
  next.first_failure = deferred ? entry->first_failure : now;
  next.tries = deferred ? entry->tries + 1 : 1;
  // Tested before a new try is planned: with 48 hours, a failure 172800 seconds or more after the
  // first gives the job up, and with 0 hours the first failure does.
  if (now - next.first_failure >= static_cast<std::time_t>(policy_.retry_hours) * 3600) {
    return Permanent(e, pk,
                     "temporary failures for " + Hours(policy_.retry_hours) +
                         " (MAIL_RETRY_HOURS), the last: " + reason);
  }
  long long delay = policy_.first_delay_s;
  // Doubles once for each earlier try: with the defaults, try 3 waits 60 * 2 * 2 = 240 s, and try
  // 7 reaches 3840 s, which is cut to 3600. Stopping at the cap also keeps the value from
  // overflowing after many tries.
  for (int i = 1; i < next.tries && delay < policy_.max_delay_s; ++i) delay *= 2;
  delay = std::min<long long>(delay, policy_.max_delay_s);
  next.next_try = now + static_cast<std::time_t>(delay);
  next.reason = reason;
  const std::string message =
      "temporary failure, tried again in " + DelayText(static_cast<int>(delay)) + ": " + reason;
  const bool recorded = ReportFailure(e, "6", pk, std::to_string(delay) + " " + message);
  // Stored whether or not the service took the report, because Before reads the retry time from
  // this record.
  Check(record_.Deferred(e, pk, next));
  return "failed for the time being (try " + std::to_string(next.tries) + "), tried again in " +
         DelayText(static_cast<int>(delay)) + ": " + reason + (recorded ? "" : kNotRecorded);
}

std::string JobOutcomes::Permanent(const Endpoint& e, const std::string& pk,
                                   const std::string& reason) {
  const std::string message = "permanent failure: " + reason;
  const bool recorded = ReportFailure(e, "4", pk, message);
  // The stored text already has its prefix, so Before can report it again unchanged; the recorded
  // flag decides whether it has to.
  Check(record_.GivenUp(e, pk, recorded, message));
  return "failed, given up: " + reason + (recorded ? "" : kNotRecorded);
}

// A job without an entry counts as finished, even one the record has never seen, so the answer
// means something only after an outcome was recorded. Sent, deferred and unreported given-up jobs
// still hold the position back.
bool JobOutcomes::Finished(const Endpoint& e, const std::string& pk) const {
  const JobEntry* entry = record_.Find(e, pk);
  return entry == nullptr || (entry->state == JobEntry::State::kGivenUp && entry->reported);
}

}  // namespace tarvo::mailer
