/*
 * Writes the WSDL document into one string by walking the operation catalogue three times: for the
 * messages, the port type and the binding. The sections refer to each other by name, so an
 * operation X must appear as XRequest and XResponse in both the first and second pass. Catalogue
 * names go out unescaped and therefore have to be valid in XML attributes; only the endpoint
 * address is escaped.
 */
#include "service/wsdl.h"

#include "service/operation_catalogue.h"
#include "service/soap_message.h"
#include "service/xml_text.h"

namespace tarvo::service {
namespace {

constexpr std::string_view kEncoding = "http://schemas.xmlsoap.org/soap/encoding/";

void AppendPart(std::string& out, std::string_view name) {
  out += "<part name=\"";
  out += name;
  out += "\" type=\"xsd:string\"/>";
}

// direction is the element name itself, "input" or "output", and is written into both the opening
// and the closing tag.
void AppendBody(std::string& out, std::string_view direction) {
  out += "<";
  out += direction;
  out += "><soap:body use=\"encoded\" namespace=\"";
  out += kOperationNamespace;
  out += "\" encodingStyle=\"";
  out += kEncoding;
  out += "\"/></";
  out += direction;
  out += ">";
}

}  // namespace

std::string BuildServiceDescription(std::string_view endpoint_url) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<definitions name=\"zu_RPT_Excel\" targetNamespace=\"";
  out += kWsdlNamespace;
  out += "\" xmlns=\"http://schemas.xmlsoap.org/wsdl/\" "
         "xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\" xmlns:tns=\"";
  out += kWsdlNamespace;
  out += "\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\n";

  for (const OperationEntry& op : OperationCatalogue()) {
    out += "<message name=\"";
    out += op.name;
    out += "Request\">";
    // Credential parts come before the operation's own arguments. Any kind other than kNone and
    // kUserNo is described with sUser_Code.
    if (op.credentials != Credentials::kNone) {
      AppendPart(out, op.credentials == Credentials::kUserNo ? "sUser_NO" : "sUser_Code");
      AppendPart(out, "sPassword");
    }
    for (std::string_view arg : op.arguments) AppendPart(out, arg);
    out += "</message>\n<message name=\"";
    out += op.name;
    out += "Response\">";
    AppendPart(out, "return");
    out += "</message>\n";
  }

  out += "<portType name=\"MyWebServicePortType\">\n";
  for (const OperationEntry& op : OperationCatalogue()) {
    const std::string name(op.name);
    out += "<operation name=\"" + name + "\"><input message=\"tns:" + name +
           "Request\"/><output message=\"tns:" + name + "Response\"/></operation>\n";
  }
  out += "</portType>\n";

  out += "<binding name=\"MyWebServiceBinding\" type=\"tns:MyWebServicePortType\">"
         "<soap:binding style=\"rpc\" transport=\"http://schemas.xmlsoap.org/soap/http\"/>\n";
  // These operation names must equal those in the port type; taking both from the same catalogue
  // keeps them in step.
  for (const OperationEntry& op : OperationCatalogue()) {
    out += "<operation name=\"";
    out += op.name;
    out += "\"><soap:operation soapAction=\"\" style=\"rpc\"/>";
    AppendBody(out, "input");
    AppendBody(out, "output");
    out += "</operation>\n";
  }
  out += "</binding>\n";

  out += "<service name=\"MyWebService\"><port name=\"MyWebServicePort\" "
         "binding=\"tns:MyWebServiceBinding\"><soap:address location=\"";
  // The address is prepared in its own string so that the quote replacement cannot touch the
  // markup already in out.
  std::string location;
  AppendXmlEscaped(location, endpoint_url);
  // AppendXmlEscaped leaves quotes alone, but one would end this attribute. It has to run first,
  // or the & of each &quot; would be escaped again. The step of 6 is the length of the
  // replacement: in a"b the quote at 1 is replaced and the search resumes at 7, on the b.
  for (size_t i = 0; (i = location.find('"', i)) != std::string::npos; i += 6)
    location.replace(i, 1, "&quot;");
  out += location;
  out += "\"/></port></service>\n</definitions>\n";
  return out;
}

}  // namespace tarvo::service
