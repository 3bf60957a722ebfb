// The HTTP request and answer as the report service's handlers see them, and
// the handler type routes are registered with (service/http_router.h). The
// HTTP layer (service/http_server.h) reads the whole request, body included,
// before a handler runs, and writes the whole answer after it returns.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tarvo::service {

struct HttpRequest {
  std::string method;        // "GET", "POST", ...
  std::string path;          // the target up to '?', e.g. "/tarvo_WebService/MyWebService"
  std::string query;         // the target after '?', without it ("wsdl"); empty when none
  std::string content_type;  // the Content-Type header, as sent
  std::string authorization;  // the Authorization header, as sent; empty when none
  bool peer_is_loopback = false;  // the connection comes from this machine's loopback
  std::string host;          // the Host header, as sent
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  // Further header fields (e.g. Allow); the layer adds Content-Length,
  // Content-Type, Server and Connection itself.
  std::vector<std::pair<std::string, std::string>> headers;
};

// Answers one request. Runs on a worker thread, so it may block (database
// work); several run at once. An exception it throws becomes HTTP 500.
using HttpHandler = std::function<HttpResponse(HttpRequest& request)>;

}  // namespace tarvo::service
