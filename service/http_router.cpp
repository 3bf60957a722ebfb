/*
 * Keeps the handlers in one map ordered by path, then method, so an exact find serves a request
 * and, failing that, a scan of the path's neighbours tells 404 from 405.
 */
#include "service/http_router.h"

namespace tarvo::service {

void HttpRouter::Add(const std::string& method, const std::string& path, HttpHandler handler) {
  routes_[{path, method}] = std::move(handler);
}

HttpResponse HttpRouter::Dispatch(HttpRequest& request) const {
  if (auto it = routes_.find({request.path, request.method}); it != routes_.end())
    return it->second(request);
  std::string allow;
  // An empty method sorts before the others, so the scan starts at the path's first route; with
  // GET and POST registered, a PUT gathers "GET, POST".
  for (auto it = routes_.lower_bound({request.path, ""});
       it != routes_.end() && it->first.first == request.path; ++it) {
    if (!allow.empty()) allow += ", ";
    allow += it->first.second;
  }
  if (allow.empty()) return {404, "text/plain; charset=utf-8", "no such resource\n", {}};
  HttpResponse answer{405, "text/plain; charset=utf-8",
                      "the method " + request.method + " is not allowed here; use " + allow + "\n",
                      {}};
  answer.headers.emplace_back("Allow", allow);
  return answer;
}

}  // namespace tarvo::service
