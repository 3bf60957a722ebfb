// HTTP front end of the report service (cpp-httplib, a pool of request
// threads): SOAP requests are POSTed to kServicePath; every other path answers
// 404 and other methods on the path 405.
#pragma once

#include <memory>
#include <string>

namespace httplib {
class Server;
}

namespace tarvo::service {

class ReportService;

inline constexpr const char* kServicePath = "/tarvo_WebService/MyWebService";

class HttpServer {
 public:
  HttpServer(ReportService& service, int threads);
  ~HttpServer();

  // Binds address:port (0 picks a free port). Returns the bound port, or -1
  // when the address cannot be bound.
  int Bind(const std::string& address, int port);
  // Serves until Stop(); returns false when serving failed.
  bool Run();
  // True once Run is accepting connections.
  bool IsRunning() const;
  // Ends a running Run; thread-safe. Call once, after IsRunning() was true.
  void Stop();

 private:
  std::unique_ptr<httplib::Server> server_;
};

}  // namespace tarvo::service
