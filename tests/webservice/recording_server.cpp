/*
 * Runs an HTTP server on a loopback port that records each POST and replies with the answer set
 * last. The handler runs on the server's threads while tests call the other methods, so requests,
 * answer and hold flag share one mutex. Construction returns only once the server is running, with
 * an empty return text as the first answer.
 */
#include "recording_server.h"

#include <stdexcept>

namespace tarvo::webservice::testing {

RecordingServer::RecordingServer() {
  server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
    // A unique_lock, because the wait below has to release the mutex while an answer is held.
    std::unique_lock lock(mutex_);
    Request r;
    r.method = req.method;
    r.path = req.path;
    for (const auto& [name, value] : req.headers) {
      // cpp-httplib adds the peer's and its own address as pseudo headers.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT")
        continue;
      r.headers.emplace_back(name, value);
    }
    r.body = req.body;
    r.remote_port = req.remote_port;
    // Recorded before the wait, so a test can see a request whose answer is still held.
    requests_.push_back(std::move(r));
    if (hold_) {
      // Gives up after ten seconds, so a forgotten Release() cannot hang the run. The answer is
      // read afterwards, so one set during the hold is used.
      released_.wait_for(lock, std::chrono::seconds(10), [this] { return !hold_; });
    }
    res.status = status_;
    res.set_content(body_, content_type_.c_str());
  });
  server_.set_tcp_nodelay(true);
  server_.set_keep_alive_max_count(1000);
  // Binding comes before the thread starts, so the port is known and a failure throws here.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test server: no free loopback port");
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  AnswerReturn("");
}

RecordingServer::~RecordingServer() {
  // Held handlers are let go first; otherwise stopping could wait for their time limit.
  Release();
  server_.stop();
  thread_.join();
}

std::string RecordingServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/zu_RPT_Excel";
}

void RecordingServer::Answer(int status, std::string body, std::string content_type) {
  std::lock_guard lock(mutex_);
  status_ = status;
  body_ = std::move(body);
  content_type_ = std::move(content_type);
}

// The text is inserted unescaped, which lets a test send "&#49;" as a character reference.
void RecordingServer::AnswerReturn(const std::string& return_xml_text) {
  Answer(200, ResponseEnvelope("<ns1:Response xmlns:ns1='MyWebService'><return "
                               "xsi:type='xsd:string'>" +
                               return_xml_text + "</return></ns1:Response>"));
}

void RecordingServer::HoldAnswers() {
  std::lock_guard lock(mutex_);
  hold_ = true;
}

void RecordingServer::Release() {
  {
    std::lock_guard lock(mutex_);
    hold_ = false;
  }
  released_.notify_all();
}

// Returns a copy, so callers can read it while further requests arrive.
std::vector<RecordingServer::Request> RecordingServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string ResponseEnvelope(const std::string& inner) {
  return "<?xml version='1.0' encoding='utf-8'?>"
         "<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/' "
         "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
         "xmlns:xsd='http://www.w3.org/2001/XMLSchema'><soap:Body>" +
         inner + "</soap:Body></soap:Envelope>";
}

// Code and text are also inserted as they stand, so they must already be valid XML content.
std::string FaultEnvelope(const std::string& code, const std::string& text) {
  return ResponseEnvelope("<soap:Fault><faultcode>" + code + "</faultcode><faultstring>" + text +
                          "</faultstring></soap:Fault>");
}

}  // namespace tarvo::webservice::testing
