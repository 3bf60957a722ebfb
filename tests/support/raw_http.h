// Test support: a blocking HTTP/1.1 client on a plain socket, for tests that must send what
// a well-behaved client would not: half requests, endless chunked bodies,
// many requests on one connection.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace tarvo::testing {

struct RawResponse {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

class RawConnection {
 public:
  // Connects to 127.0.0.1:port. Throws std::runtime_error when it cannot.
  explicit RawConnection(int port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // Sends all of data; false when the peer has closed or reset the connection.
  bool Send(const std::string& data);
  // Reads one response with a Content-Length body; nullopt when the
  // connection ends first or nothing complete arrives within timeout.
  std::optional<RawResponse> Read(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // True when the peer closes the connection (end of stream or reset) within
  // timeout; data that arrives first is dropped.
  bool WaitClosed(std::chrono::milliseconds timeout);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string pending_;  // bytes read beyond the last response
};

// "POST path HTTP/1.1" with Host, Content-Type and Content-Length.
std::string PostRequest(const std::string& path, const std::string& body,
                        const std::string& extra_headers = "");

// Raises this process's open-file limit to its hard limit.
void RaiseDescriptorLimit();

}  // namespace tarvo::testing
