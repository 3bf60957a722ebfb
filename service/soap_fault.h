// The failure an operation answers with: a SOAP 1.1 fault, soap:Client for a
// request the service refuses (bad arguments, bad credentials, unknown
// operation, a query that is not a single SELECT), soap:Server for a failure on
// the service's side (database errors), soap:VersionMismatch for an envelope
// of another SOAP version.
#pragma once

#include <stdexcept>
#include <string>

namespace tarvo::service {

class SoapFault : public std::runtime_error {
 public:
  enum class Code { kClient, kServer, kVersionMismatch };
  SoapFault(Code code, const std::string& fault_string)
      : std::runtime_error(fault_string), code_(code) {}
  Code code() const { return code_; }

 private:
  Code code_;
};

inline SoapFault ClientFault(const std::string& s) { return {SoapFault::Code::kClient, s}; }
inline SoapFault ServerFault(const std::string& s) { return {SoapFault::Code::kServer, s}; }

}  // namespace tarvo::service
