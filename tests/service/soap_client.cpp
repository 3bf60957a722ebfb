/*
 * Builds rpc/encoded SOAP requests, posts them over HTTP and reads the return text or the fault
 * out of the XML answer. A query passes through Call, which supplies user "1" and the stored
 * password, then CallAs, which writes the operation element, Envelope, which wraps it, and Post,
 * which sends it. A transport failure throws, while an HTTP error status or a body that is not XML
 * comes back in the SoapAnswer for the test to judge. Post creates its own HTTP client, so calls
 * share only the URL and password.
 */
#include "tests/service/soap_client.h"

#include <httplib.h>
#include <pugixml.hpp>

#include <stdexcept>

namespace tarvo::service_test {
namespace {

// Matching on the local name finds the element under whatever namespace prefix the answer uses.
// The values of the direct children are joined, so text split between plain and CDATA nodes comes
// back whole. A missing element and an empty one both give "".
std::string FirstText(const pugi::xml_document& doc, const char* local_name) {
  std::string xpath = std::string("//*[local-name()='") + local_name + "']";
  pugi::xpath_node node = doc.select_node(xpath.c_str());
  if (!node) return {};
  std::string text;
  for (pugi::xml_node c = node.node().first_child(); c; c = c.next_sibling()) text += c.value();
  return text;
}

}  // namespace

// A carriage return goes out as a character reference because an XML parser turns a literal one
// into a line feed. The apostrophe stays as it is, which is fine in element content and in
// double-quoted attributes.
std::string EscapeXml(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string Envelope(const std::string& operation_xml) {
  return "<?xml version='1.0' encoding='utf-8' ?><soap:Envelope "
         "xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/' "
         "xmlns:soapenc='http://schemas.xmlsoap.org/soap/encoding/' "
         "xmlns:tns='http://127.0.0.1/zu_RPT_Excel.wsdl' "
         "xmlns:types='http://127.0.0.1/zu_RPT_Excel.wsdl/encodedTypes' "
         "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
         "xmlns:xsd='http://www.w3.org/2001/XMLSchema'><soap:Body "
         "soap:encodingStyle='http://schemas.xmlsoap.org/soap/encoding/'>" +
         operation_xml + "</soap:Body></soap:Envelope>";
}

SoapAnswer SoapClient::Call(const std::string& operation, const Args& args,
                            const std::string& user_element) const {
  return CallAs(operation, args, user_element, "1", password_);
}

SoapAnswer SoapClient::CallAs(const std::string& operation, const Args& args,
                              const std::string& user_element, const std::string& user,
                              const std::string& password) const {
  // Only the argument values and credentials are escaped; operation, element and argument names go
  // in as given and must be valid XML names.
  std::string op = "<q1:" + operation + " xmlns:q1='MyWebService'>";
  // An empty user_element drops the password element as well, so user and password are then
  // ignored.
  if (!user_element.empty()) {
    op += "<" + user_element + " xsi:type='xsd:string'>" + EscapeXml(user) + "</" + user_element +
          ">";
    op += "<sPassword xsi:type='xsd:string'>" + EscapeXml(password) + "</sPassword>";
  }
  for (const auto& [name, value] : args)
    op += "<" + name + " xsi:type='xsd:string'>" + EscapeXml(value) + "</" + name + ">";
  op += "</q1:" + operation + ">";
  return Post(Envelope(op));
}

SoapAnswer SoapClient::Post(const std::string& body) const {
  // url_ is http://HOST:PORT/PATH
  const size_t host_start = url_.find("//") + 2;
  const size_t path_start = url_.find('/', host_start);
  const std::string host_port = url_.substr(host_start, path_start - host_start);
  const size_t colon = host_port.rfind(':');
  httplib::Client client(host_port.substr(0, colon), std::stoi(host_port.substr(colon + 1)));
  client.set_read_timeout(60, 0);
  client.set_tcp_nodelay(true);
  httplib::Headers headers = {{"accept-language", "utf-8"}};
  auto res = client.Post(url_.substr(path_start).c_str(), headers, body, "text/xml; charset=utf-8");
  if (!res)
    throw std::runtime_error("POST to " + url_ + " failed: " + httplib::to_string(res.error()));
  SoapAnswer answer;
  answer.http_status = res->status;
  answer.body = res->body;
  pugi::xml_document doc;
  if (doc.load_string(answer.body.c_str())) {
    // FirstText cannot tell an empty element from a missing one, so presence is tested first: an
    // empty return element gives "", none at all leaves return_text unset.
    if (doc.select_node("//*[local-name()='return']"))
      answer.return_text = FirstText(doc, "return");
    answer.fault_code = FirstText(doc, "faultcode");
    answer.fault_string = FirstText(doc, "faultstring");
  }
  return answer;
}

SoapAnswer SoapClient::Query(const std::string& sql) const {
  return Call("Get_RstZipUnicode",
              {{"sSQL", sql}, {"sUser_NO", "0"}, {"sReport_NO", "0"}, {"sReport_Param", ""}});
}

}  // namespace tarvo::service_test
