// The service description (WSDL 1.1) of the report service: the operations
// of the catalogue (service/operation_catalogue.h) in the SOAP 1.1 rpc/encoded
// binding, every argument and the return value an xsd:string, the operation
// elements in the namespace MyWebService, served at GET <endpoint>?wsdl.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::service {

// Target namespace of the description; the same URI the component declares
// as tns in its envelopes.
inline constexpr std::string_view kWsdlNamespace = "http://tarvo.invalid/zu_RPT_Excel.wsdl";

// The WSDL document with endpoint_url as the port's address.
std::string BuildServiceDescription(std::string_view endpoint_url);

}  // namespace tarvo::service
