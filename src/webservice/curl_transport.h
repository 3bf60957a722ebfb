// The libcurl transport: one easy handle per transport, created with it and
// reused by every call, so the connection to an endpoint is kept alive between
// calls. Only http and https URLs are accepted; TLS peers and host names are
// verified.
//
// Request headers: "accept-language: utf-8" and "content-type: text/xml;
// charset=utf-8", plus what HTTP itself needs (Host, Content-Length). libcurl's
// default Accept is removed and Expect is sent empty, so a large body never waits
// for 100-continue; no User-Agent, no SOAPAction. TCP_NODELAY is on.
//
// Time-outs. The client has four: resolve, connect, send, receive. libcurl has
// one limit for resolving plus connecting (CURLOPT_CONNECTTIMEOUT_MS = resolve +
// connect) and one for the whole transfer (CURLOPT_TIMEOUT_MS = resolve + connect
// + send + receive); it has no separate per-direction limit, so sending and
// receiving share what is left of the whole. With the standard values a call
// gives up after 20 s without a connection and after 18 200 s in all.
//
// Waiting. The transfer runs on libcurl's multi interface in the caller's
// thread: while it waits, the call watch of the environment (call_watch.h),
// when one is installed, is asked every 50 ms whether to go on; an abandoned
// call fails with kErrCancelled and "The operation was cancelled". Without a
// watch the call waits quietly, as before.
//
// Not thread-safe: one transport is used by one thread at a time.
#pragma once

#include "webservice/transport.h"

#include <memory>
#include <string>

namespace tarvo::webservice {

// Time-outs in milliseconds; a negative one is a configuration error.
struct TransportOptions {
  long resolve_timeout_ms = 10000;
  long connect_timeout_ms = 10000;
  long send_timeout_ms = 180000;
  long receive_timeout_ms = 18000000;
};

class CurlTransport : public Transport {
 public:
  // Creates the easy handle; when that fails the reason is logged and every
  // Post fails with kErrInternal.
  explicit CurlTransport(TransportOptions options = {});
  ~CurlTransport() override;
  CurlTransport(const CurlTransport&) = delete;
  CurlTransport& operator=(const CurlTransport&) = delete;

  PostResult Post(const std::string& url, const std::string& envelope) override;

 struct Handle;

 private:
  std::unique_ptr<Handle> handle_;
};

}  // namespace tarvo::webservice
