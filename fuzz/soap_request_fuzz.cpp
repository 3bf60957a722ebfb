// Fuzz target for the report service's SOAP request handling: the request
// envelope parsed as the service parses every POST body, then the arguments
// looked up as the operations read them. A malformed request must end in a
// SoapFault, never in another exception or a bad memory access.
#include "service/soap_fault.h"
#include "service/soap_message.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  try {
    const auto request = tarvo::service::SoapRequest::Parse(body);
    for (const char* name : {"sSQL", "sPK_NO", "sType", "sMessage", "str_sIsDetail", "sCode"}) {
      (void)request.Arg(name);
      (void)request.ArgNode(name);
    }
    (void)tarvo::service::BuildSoapResponse(request.operation(), body);
  } catch (const tarvo::service::SoapFault& fault) {
    (void)tarvo::service::BuildSoapFault(fault);
  }
  return 0;
}
