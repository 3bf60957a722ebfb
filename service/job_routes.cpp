#include "service/job_routes.h"

#include "service/job_enqueue.h"

namespace tarvo::service {

void AddJobRoutes(HttpRouter& router, JobEnqueue& jobs) {
  router.Add("POST", kJobsPath, [&jobs](HttpRequest& request) {
    // The server speaks plain HTTP: only a loopback peer may send the password.
    JsonAnswer answer = jobs.Handle({request.body, request.authorization, request.peer_is_loopback});
    HttpResponse response{answer.status, "application/json", std::move(answer.body), {}};
    if (answer.ask_credentials)
      response.headers.emplace_back("WWW-Authenticate", "Basic realm=\"tarvo_WebService\"");
    return response;
  });
}

}  // namespace tarvo::service
