#include "service/http_server.h"

#include "service/report_service.h"

#include <httplib.h>

namespace tarvo::service {

namespace {
// Every request is parsed into a DOM of several times its size; a larger
// body is refused with HTTP 413 before it is parsed.
constexpr size_t kMaxRequestBytes = 16 * 1024 * 1024;
constexpr const char* kSoapContentType = "text/xml; charset=utf-8";
}  // namespace

HttpServer::HttpServer(ReportService& service, int threads)
    : server_(std::make_unique<httplib::Server>()) {
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server_->set_payload_max_length(kMaxRequestBytes);
  // Answers are written in pieces (headers, body); without this Nagle's
  // algorithm holds each later piece until the client's delayed ACK.
  server_->set_tcp_nodelay(true);
  server_->set_read_timeout(180, 0);
  server_->set_write_timeout(180, 0);
  server_->Post(kServicePath, [&service](const httplib::Request& req, httplib::Response& res) {
    HttpAnswer answer = service.Handle(req.body);
    res.status = answer.status;
    res.set_content(std::move(answer.body), kSoapContentType);
  });
  auto not_allowed = [](const httplib::Request&, httplib::Response& res) {
    res.status = 405;
    res.set_header("Allow", "POST");
    res.set_content("POST SOAP 1.1 requests to this address\n", "text/plain");
  };
  server_->Get(kServicePath, not_allowed);
  server_->Put(kServicePath, not_allowed);
  server_->Delete(kServicePath, not_allowed);
}

HttpServer::~HttpServer() = default;

int HttpServer::Bind(const std::string& address, int port) {
  if (port == 0) return server_->bind_to_any_port(address);
  return server_->bind_to_port(address, port) ? port : -1;
}

bool HttpServer::Run() { return server_->listen_after_bind(); }

bool HttpServer::IsRunning() const { return server_->is_running(); }

void HttpServer::Stop() { server_->stop(); }

}  // namespace tarvo::service
