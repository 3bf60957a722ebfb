// A web-service transport for the tests that keeps every request it
// carries: the endpoint, the operation and its argument elements (read back
// from the envelope). It forwards each request to the real libcurl transport,
// or answers it itself with a scripted "return" text when `answer` is set.
#pragma once

#include "webservice/curl_transport.h"
#include "webservice/transport.h"

#include <pugixml.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace tarvo::webservice::testing {

struct SentCall {
  std::string url;
  std::string operation;                    // "Get_RstZipUnicode"
  std::map<std::string, std::string> args;  // argument element -> text
};

class RecordingTransport final : public Transport {
 public:
  // Scripted answer for a call; nullopt forwards it to the network.
  using Answerer = std::function<std::optional<std::string>(const SentCall&)>;

  explicit RecordingTransport(std::shared_ptr<std::vector<SentCall>> sent, Answerer answer = {})
      : sent_(std::move(sent)), answer_(std::move(answer)) {}

  PostResult Post(const std::string& url, const std::string& envelope) override {
    SentCall call = Parse(url, envelope);
    sent_->push_back(call);
    if (answer_) {
      if (std::optional<std::string> text = answer_(call)) {
        PostResult result;
        result.body = Envelope(call.operation, *text);
        return result;
      }
    }
    return inner_.Post(url, envelope);
  }

  // A SOAP answer whose "return" element holds `text`.
  static std::string Envelope(const std::string& operation, const std::string& text) {
    pugi::xml_document doc;
    auto env = doc.append_child("soap:Envelope");
    env.append_attribute("xmlns:soap") = "http://schemas.xmlsoap.org/soap/envelope/";
    auto response =
        env.append_child("soap:Body").append_child(("q1:" + operation + "Response").c_str());
    response.append_attribute("xmlns:q1") = "MyWebService";
    response.append_child("return").text().set(text.c_str());
    std::ostringstream out;
    doc.save(out, "", pugi::format_raw);
    return out.str();
  }

 private:
  static SentCall Parse(const std::string& url, const std::string& envelope) {
    SentCall call;
    call.url = url;
    pugi::xml_document doc;
    if (!doc.load_string(envelope.c_str())) return call;
    pugi::xml_node body = doc.document_element().first_child();
    while (body && std::string(body.name()).find("Body") == std::string::npos)
      body = body.next_sibling();
    pugi::xml_node op = body.first_child();
    std::string name = op.name();
    if (const auto colon = name.find(':'); colon != std::string::npos)
      name = name.substr(colon + 1);
    call.operation = name;
    for (pugi::xml_node arg : op.children()) call.args[arg.name()] = arg.text().get();
    return call;
  }

  std::shared_ptr<std::vector<SentCall>> sent_;
  Answerer answer_;
  CurlTransport inner_;
};

}  // namespace tarvo::webservice::testing
