// A small SOAP client for the service tests: writes request envelopes the way
// the component does (rpc/encoded, q1 prefix bound to MyWebService, the
// credential elements first), posts them with cpp-httplib and reads the
// answer's return text or fault.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::service_test {

struct SoapAnswer {
  int http_status = 0;
  std::string body;
  std::optional<std::string> return_text;  // the first "return" element
  std::string fault_code;                  // "soap:Client" / "soap:Server", or empty
  std::string fault_string;
};

using Args = std::vector<std::pair<std::string, std::string>>;

class SoapClient {
 public:
  SoapClient(std::string url, std::string password)
      : url_(std::move(url)), password_(std::move(password)) {}

  // Posts operation with the arguments (values XML-escaped here) after the
  // credential elements; user_element is "sUser_Code", "sUser_NO" or "" (no
  // credentials).
  SoapAnswer Call(const std::string& operation, const Args& args,
                  const std::string& user_element = "sUser_Code") const;
  // The same with explicit credentials.
  SoapAnswer CallAs(const std::string& operation, const Args& args, const std::string& user_element,
                    const std::string& user, const std::string& password) const;
  // Posts a raw body.
  SoapAnswer Post(const std::string& body) const;

  // Get_RstZipUnicode with "0", "0", "" as the component sends it.
  SoapAnswer Query(const std::string& sql) const;

 private:
  std::string url_;
  std::string password_;
};

std::string EscapeXml(const std::string& text);
std::string Envelope(const std::string& operation_xml);

}  // namespace tarvo::service_test
