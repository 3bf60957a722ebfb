#include "job_lease.h"

#include <utility>

namespace tarvo::mailer {
namespace {

// Answers "0" at a service that keeps leases (the lease columns exist), and
// fails at one that does not.
constexpr char kLeaseProbe[] =
    "select count(LEASE_UNTIL) as N from Excel_Param_Mas_Buffer where PK_NO < 0";

// Digits only: the key after which to lease (an empty or negative position
// starts at the beginning).
std::string LeaseKey(const std::string& after) {
  if (after.empty() || after[0] == '-') return "0";
  return after;
}

// What a failed lease call of `type` was, before the client's reason.
std::string LeaseCallText(const char* type) {
  const std::string t = type;
  if (t == "5") return "leasing a job failed: ";
  if (t == "8") return "taking over a job whose lease ran out failed: ";
  return "giving a lease up failed: ";
}

}  // namespace

std::string WorkerId(int number, const std::string& host, const std::string& install) {
  return "w" + std::to_string(number) + "@" + host + ":" + install;
}

JobLeases::JobLeases(ReportObject& report, ReportObject& client, std::string worker_id)
    : report_(report), client_(client), worker_id_(std::move(worker_id)) {}

base::Result<bool> JobLeases::Supported(const Endpoint& e) {
  const auto count = report_.CallTextWith("fGet_DB_Value", {e.wsdl, e.char_set, kLeaseProbe, "N"});
  if (count && *count == "0") return true;
  // The report object only logs why its query failed. Its service client, now
  // pointed at the same endpoint, asks again: a fault is the service refusing
  // the lease columns; any other failure says nothing about them.
  const auto answer = client_.CallTextWith("wsm_Get_RstZipUnicode", {kLeaseProbe, "0", "0", ""});
  if (answer && !answer->empty()) return true;
  if (!answer && answer.status().code() == base::StatusCode::kSoapFault) return false;
  return base::Status::Transport("the service cannot be asked whether it leases jobs: " +
                                 (answer ? std::string("it gave no answer")
                                         : answer.status().message()));
}

base::Result<std::int64_t> JobLeases::Call(const char* type, const std::string& key) {
  const auto answer = client_.CallNumber("wsm_Report_Mail_Operation", {type, key, worker_id_});
  if (!answer) {
    std::string why = LeaseCallText(type) + answer.status().message();
    if (answer.status().code() == base::StatusCode::kSoapFault) {
      return base::Status::SoapFault(std::move(why));
    }
    return base::Status::Transport(std::move(why));
  }
  return *answer > 0 ? std::int64_t{*answer} : 0;
}

base::Result<std::int64_t> JobLeases::Lease(const std::string& after) {
  return Call("5", LeaseKey(after));
}

base::Result<std::int64_t> JobLeases::LeaseAbandoned(const std::string& after) {
  return Call("8", LeaseKey(after));
}

base::Status JobLeases::Release(const std::string& job) { return Call("7", job).status(); }

}  // namespace tarvo::mailer
