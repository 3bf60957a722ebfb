#include "job_lease.h"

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

}  // namespace

std::string WorkerId(int number, const std::string& host, const std::string& install) {
  return "w" + std::to_string(number) + "@" + host + ":" + install;
}

JobLeases::JobLeases(ReportObject& report, ReportObject& client, std::string worker_id)
    : report_(report), client_(client), worker_id_(std::move(worker_id)) {}

bool JobLeases::Supported(const Endpoint& e) {
  const auto count = report_.CallTextWith("fGet_DB_Value", {e.wsdl, e.char_set, kLeaseProbe, "N"});
  return count && *count == "0";
}

std::int64_t JobLeases::Call(const char* type, const std::string& key) {
  const auto answer = client_.CallNumber("wsm_Report_Mail_Operation", {type, key, worker_id_});
  return answer && *answer > 0 ? *answer : 0;
}

std::int64_t JobLeases::Lease(const std::string& after) { return Call("5", LeaseKey(after)); }

std::int64_t JobLeases::LeaseAbandoned(const std::string& after) {
  return Call("8", LeaseKey(after));
}

void JobLeases::Release(const std::string& job) { Call("7", job); }

}  // namespace tarvo::mailer
