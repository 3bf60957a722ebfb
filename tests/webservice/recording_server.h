// A loopback HTTP server for the web-service client tests: it records every
// request (headers, body, the client's port, which tells connections apart) and
// answers what the test set. Listens on 127.0.0.1 on a free port.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarvo::webservice::testing {

class RecordingServer {
 public:
  struct Request {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // as sent, in order
    std::string body;
    int remote_port = 0;
  };

  RecordingServer();
  ~RecordingServer();

  std::string url() const;  // "http://127.0.0.1:<port>/zu_RPT_Excel"

  // The answer to every following request.
  void Answer(int status, std::string body, std::string content_type = "text/xml; charset=utf-8");
  // Answers `return_text` inside a SOAP response envelope.
  void AnswerReturn(const std::string& return_xml_text);
  // Holds each answer back until Release() or the server stops.
  void HoldAnswers();
  void Release();

  std::vector<Request> requests() const;

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool hold_ = false;
  int status_ = 200;
  std::string body_;
  std::string content_type_;
  std::vector<Request> requests_;
};

// A SOAP 1.1 response envelope whose body holds `inner` (written unchanged).
std::string ResponseEnvelope(const std::string& inner);

// A SOAP fault answer.
std::string FaultEnvelope(const std::string& code, const std::string& text);

}  // namespace tarvo::webservice::testing
