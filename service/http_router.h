// The route table of the HTTP layer: handlers by method and exact path.
// A path without routes answers 404; a path with routes for other methods
// answers 405 with an Allow header listing them.
//
//   HttpRouter router;
//   router.Add("POST", "/tarvo_WebService/jobs", [&](HttpRequest& r) { ... });
//
// Routes are added before the server starts; Dispatch is then called from
// many threads at once (it only reads the table).
#pragma once

#include "service/http_message.h"

#include <map>
#include <string>
#include <utility>

namespace tarvo::service {

class HttpRouter {
 public:
  // Registers handler for method (upper case) on path (no query part). A
  // second handler for the same method and path replaces the first.
  void Add(const std::string& method, const std::string& path, HttpHandler handler);

  // The answer of the route for request.method and request.path, or 404/405.
  HttpResponse Dispatch(HttpRequest& request) const;

 private:
  std::map<std::pair<std::string, std::string>, HttpHandler> routes_;  // (path, method)
};

}  // namespace tarvo::service
