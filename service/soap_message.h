// SOAP 1.1 rpc/encoded messages of the report service: the request envelope
// read with pugixml (namespaces resolved by their declarations, whatever the
// prefixes), and the answer and fault envelopes written as text.
//
//   request:  Envelope / Body / <op xmlns='MyWebService'> <arg>text</arg>... </op>
//   answer:   <q1:OPResponse xmlns:q1='MyWebService'><return xsi:type='xsd:string'>
//             text</return></q1:OPResponse> inside the envelope and body
//   fault:    <soap:Fault><faultcode>soap:Client</faultcode><faultstring>..
#pragma once

#include "service/soap_fault.h"

#include <pugixml.hpp>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarvo::service {

inline constexpr std::string_view kOperationNamespace = "MyWebService";
// Deepest element nesting a request may have (Envelope, Body, operation,
// argument, and the markup of a save argument need fewer than ten).
inline constexpr size_t kMaxRequestDepth = 64;
inline constexpr std::string_view kSoapEnvelopeNamespace =
    "http://schemas.xmlsoap.org/soap/envelope/";

class SoapRequest {
 public:
  // Parses an envelope. Throws ClientFault describing what is wrong (not XML,
  // nested deeper than kMaxRequestDepth, no envelope or body, no operation
  // element in the MyWebService namespace).
  static SoapRequest Parse(std::string_view body);

  const std::string& operation() const { return operation_; }
  // Text of the argument element with that local name (all its text joined);
  // nullopt when the element is missing.
  std::optional<std::string> Arg(std::string_view name) const;
  // The argument element itself, for arguments that carry markup.
  pugi::xml_node ArgNode(std::string_view name) const;

 private:
  pugi::xml_document doc_;
  pugi::xml_node op_;
  std::string operation_;
};

std::string BuildSoapResponse(std::string_view operation, std::string_view return_text);
std::string BuildSoapFault(const SoapFault& fault);

}  // namespace tarvo::service
