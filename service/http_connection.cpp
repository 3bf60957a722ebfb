#include "service/http_connection.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <limits>
#include <mutex>
#include <optional>
#include <strings.h>

namespace tarvo::service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// SOAP clients send a few short header fields; a longer header is refused.
constexpr std::size_t kMaxHeaderBytes = 16 << 10;
// The read buffer holds the header and the piece of body being parsed.
constexpr std::size_t kMaxBufferBytes = 256 << 10;
constexpr std::size_t kIdleReadBytes = 4096;
// After an answer that closes the connection, what the peer still sends is
// read and dropped for this long, so the answer is not lost to a reset.
constexpr std::chrono::seconds kLingerTime{1};
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr const char* kServerName = "tarvo_report_service";

bool IsParseError(const beast::error_code& ec) {
  return &ec.category() == &http::make_error_code(http::error::bad_method).category();
}

std::string Text(beast::string_view v) { return std::string(v.data(), v.size()); }

class Connection final : public std::enable_shared_from_this<Connection>,
                         public HttpConnectionSet::Member,
                         public HttpExchange {
 public:
  Connection(tcp::socket socket, const HttpServerContext& context)
      : socket_(std::move(socket)), context_(context), buffer_(kMaxBufferBytes) {
    context_.connections.Add(this);
  }
  ~Connection() { context_.connections.Remove(this); }

  void EndUnlessBusy() override {
    // Called under the set's lock: a connection being destroyed has no
    // owner left and is skipped.
    auto self = weak_from_this().lock();
    if (!self) return;
    asio::post(socket_.get_executor(), [self] {
      std::lock_guard lock(self->mutex_);
      if (!self->busy_) self->Close();
    });
  }

  void EndIfLate(Clock::time_point now) override {
    if (now.time_since_epoch().count() < deadline_.load(std::memory_order_relaxed)) return;
    auto self = weak_from_this().lock();
    if (!self) return;
    asio::post(socket_.get_executor(), [self] {
      std::lock_guard lock(self->mutex_);
      if (!self->busy_ && Clock::now().time_since_epoch().count() >=
                              self->deadline_.load(std::memory_order_relaxed))
        self->Close();
    });
  }

  void Start() {
    beast::error_code ignored;
    // Answers go out as header and body pieces; without this Nagle's
    // algorithm holds the later piece until the client's delayed ACK.
    socket_.set_option(tcp::no_delay(true), ignored);
    // An answer is first written without waiting (Handle); a slow reader gets
    // the rest through the event loop.
    socket_.non_blocking(true, ignored);
    boost::system::error_code peer_error;
    const auto peer = socket_.remote_endpoint(peer_error);
    if (!peer_error) {
      asio::ip::address address = peer.address();
      if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
      peer_is_loopback_ = address.is_loopback();
    }
    NewParser();
    ReadHeader();  // the first header counts from the connection's start
  }

 private:
  const HttpLimits& limits() const { return context_.limits; }

  // The time limit of what the connection waits for now (HttpConnectionSet
  // ends it once the time has passed); none while a handler has the request.
  void ExpireAt(Clock::time_point t) {
    deadline_.store(t.time_since_epoch().count(), std::memory_order_relaxed);
  }
  void ExpireAfter(Clock::duration d) { ExpireAt(Clock::now() + d); }
  void NeverExpire() { deadline_.store(kNever, std::memory_order_relaxed); }

  // The time a transfer of n bytes may take at the minimum rate.
  std::chrono::milliseconds TransferTime(std::size_t n) const {
    return limits().header_time +
           std::chrono::milliseconds(n * 1000 / std::max<std::size_t>(limits().min_bytes_per_second, 1));
  }

  void NewParser() {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(limits().max_body_bytes);
  }

  // Between requests: wait up to the idle time for the next one to begin.
  void AwaitRequest() {
    NewParser();
    // The client sent it already. Parsed through the loop, also when it is
    // whole: this may run on the thread that handled the last request.
    if (buffer_.size() > 0) return ReadHeader();
    ExpireAfter(limits().idle_time);
    socket_.async_read_some(buffer_.prepare(kIdleReadBytes),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return self->Close();
                              self->buffer_.commit(n);
                              self->ParseHeader();
                            });
  }

  // On the event loop: a request has begun in the buffer. Most come whole in
  // one read: they are parsed here, on the spot; the rest of a header that is
  // not all there yet is read by ReadHeader.
  void ParseHeader() {
    beast::error_code ec;
    parser_->eager(false);  // up to the end of the header
    buffer_.consume(parser_->put(buffer_.data(), ec));
    if (ec == http::error::need_more) return ReadHeader();
    OnHeader(ec);
  }

  void ReadHeader() {
    ExpireAfter(limits().header_time);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->OnHeader(ec);
                            });
  }

  void OnHeader(beast::error_code ec) {
    if (ec) return OnReadError(ec);
    body_start_ = Clock::now();
    body_received_ = 0;
    const auto& header = parser_->get();
    const auto expect = header[http::field::expect];
    if (!parser_->is_done() && expect.size() == 12 &&
        strncasecmp(expect.data(), "100-continue", 12) == 0) {
      ExpireAfter(limits().header_time);
      asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          if (ec) return self->Close();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    if (!parser_->is_done() && buffer_.size() > 0) {
      // What the buffer holds of the body already.
      beast::error_code ec;
      parser_->eager(true);
      const std::size_t used = parser_->put(buffer_.data(), ec);
      buffer_.consume(used);
      body_received_ += used;
      if (ec && ec != http::error::need_more) return OnReadError(ec);
    }
    if (parser_->is_done()) return Dispatch();
    ExpireAt(body_start_ + TransferTime(body_received_));
    http::async_read_some(socket_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                            self->body_received_ += n;
                            if (ec) return self->OnReadError(ec);
                            self->ReadBody();
                          });
  }

  void OnReadError(const beast::error_code& ec) {
    if (ec == http::error::body_limit)
      return Refuse(413, "the request body is larger than the limit of " +
                             std::to_string(limits().max_body_bytes) + " bytes\n");
    if (ec == http::error::header_limit)
      return Refuse(431, "the request header is larger than the limit of " +
                             std::to_string(kMaxHeaderBytes) + " bytes\n");
    if (IsParseError(ec) && ec != http::error::end_of_stream && ec != http::error::partial_message)
      return Refuse(400, "malformed HTTP request: " + ec.message() + "\n");
    Close();  // the peer left, or a time limit passed
  }

  // On the event loop: a complete request. Once it holds a handler turn
  // (at once, or when one is handed to it), a thread outside the loop's
  // handlers runs Handle().
  void Dispatch() {
    if (!context_.connections.BeginBusy()) return Close();
    {
      std::lock_guard lock(mutex_);
      busy_ = true;
      NeverExpire();
    }
    http::request<http::string_body> message = parser_->release();
    keep_alive_ = message.keep_alive();
    version_ = message.version();
    request_.method = Text(message.method_string());
    const beast::string_view target = message.target();
    const std::size_t q = target.find('?');
    request_.path = Text(target.substr(0, q));
    request_.query = q == beast::string_view::npos ? std::string() : Text(target.substr(q + 1));
    request_.content_type = Text(message[http::field::content_type]);
    request_.authorization = Text(message[http::field::authorization]);
    request_.peer_is_loopback = peer_is_loopback_;
    request_.host = Text(message[http::field::host]);
    request_.body = std::move(message.body());
    if (context_.turns.TakeOrWait(shared_from_this())) context_.hand_off(shared_from_this());
  }

  // While the request is in hand the event loop leaves the connection alone;
  // what goes back to it (the rest of a long answer, the next request) is
  // started under mutex_, which a stopping server's EndUnlessBusy also takes.
  void Handle() override {
    HttpResponse answer;
    const bool run = !context_.connections.draining();
    if (run) {
      try {
        answer = context_.router.Dispatch(request_);
      } catch (const std::exception& e) {
        answer = {500, "text/plain; charset=utf-8", std::string("internal failure: ") + e.what() + "\n",
                  {}};
      }
    }
    request_ = HttpRequest();  // the body may be large; drop it before the answer goes out
    if (!run) {
      std::lock_guard lock(mutex_);
      return Written(false, asio::error::operation_aborted);
    }
    const bool keep = Prepare(std::move(answer));
    // As much of the answer as the socket takes at once goes out from here
    // (the whole of most answers); the event loop writes the rest within the
    // transfer time limit.
    serializer_.emplace(*response_);
    beast::error_code ec;
    while (!ec && !serializer_->is_done()) http::write_some(socket_, *serializer_, ec);
    std::lock_guard lock(mutex_);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      ExpireAfter(TransferTime(response_->body().size()));
      http::async_write(socket_, *serializer_,
                        [self = shared_from_this(), keep](beast::error_code ec, std::size_t) {
                          std::lock_guard lock(self->mutex_);
                          self->Written(keep, ec);
                        });
      return;
    }
    Written(keep, ec);
  }

  void Refuse(int status, std::string text) {
    keep_alive_ = false;
    Write({status, "text/plain; charset=utf-8", std::move(text), {}});
  }

  // Makes the answer's message; true when the connection stays open after it.
  bool Prepare(HttpResponse answer) {
    response_.emplace();
    response_->result(static_cast<unsigned>(answer.status));
    response_->version(version_);
    response_->set(http::field::server, kServerName);
    response_->set(http::field::content_type, answer.content_type);
    for (const auto& [name, value] : answer.headers) response_->set(name, value);
    response_->body() = std::move(answer.body);
    const bool keep = keep_alive_ && ++served_ < limits().max_requests_per_connection &&
                      !context_.connections.draining();
    response_->keep_alive(keep);
    response_->prepare_payload();
    return keep;
  }

  // Writes an answer of the connection's own (a refusal).
  void Write(HttpResponse answer) {
    const bool keep = Prepare(std::move(answer));
    ExpireAfter(TransferTime(response_->body().size()));
    http::async_write(socket_, *response_,
                      [self = shared_from_this(), keep](beast::error_code ec, std::size_t) {
                        self->Written(keep, ec);
                      });
  }

  // Once the answer is out (or could not be written). Under mutex_ when it
  // ends a request in hand.
  void Written(bool keep, beast::error_code ec) {
    serializer_.reset();
    response_.reset();
    if (busy_) {
      busy_ = false;
      const bool draining = context_.connections.draining();
      if (draining) Close();
      context_.connections.EndBusy();
      if (draining) return;
    }
    if (ec) return Close();
    if (keep) return AwaitRequest();
    Linger();
  }

  void Linger() {
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    ExpireAfter(kLingerTime);
    Drain();
  }

  void Drain() {
    buffer_.clear();
    socket_.async_read_some(buffer_.prepare(kIdleReadBytes),
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) return self->Close();
                              self->Drain();
                            });
  }

  void Close() {
    beast::error_code ignored;
    NeverExpire();
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  static constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::max();

  tcp::socket socket_;
  std::atomic<Clock::rep> deadline_ = kNever;
  const HttpServerContext& context_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::response<http::string_body>> response_;
  std::optional<http::response_serializer<http::string_body>> serializer_;
  Clock::time_point body_start_;
  std::size_t body_received_ = 0;
  bool keep_alive_ = false;
  unsigned version_ = 11;
  int served_ = 0;
  bool peer_is_loopback_ = false;
  HttpRequest request_;  // the request being handled
  std::mutex mutex_;
  bool busy_ = false;  // a request is in hand: waiting for a turn, handled or its answer written
};

}  // namespace

void HttpConnectionSet::Add(Member* member) {
  std::lock_guard lock(mutex_);
  members_.insert(member);
}

void HttpConnectionSet::Remove(Member* member) {
  std::lock_guard lock(mutex_);
  members_.erase(member);
}

void HttpConnectionSet::Drain(std::function<void()> on_drained) {
  on_drained_ = std::move(on_drained);
  draining_.store(true);
  {
    std::lock_guard lock(mutex_);
    for (Member* m : members_) m->EndUnlessBusy();
  }
  if (busy_.load() == 0) Drained();
}

void HttpConnectionSet::EndLate() {
  const auto now = Clock::now();
  std::lock_guard lock(mutex_);
  for (Member* m : members_) m->EndIfLate(now);
}

bool HttpConnectionSet::BeginBusy() {
  busy_.fetch_add(1);
  if (!draining_.load()) return true;
  EndBusy();
  return false;
}

void HttpConnectionSet::EndBusy() {
  if (busy_.fetch_sub(1) == 1 && draining_.load()) Drained();
}

void HttpConnectionSet::Drained() {
  if (!drained_.exchange(true)) on_drained_();
}

bool HandlerTurns::TakeOrWait(std::shared_ptr<HttpExchange> exchange) {
  std::lock_guard lock(mutex_);
  if (free_ > 0) {
    --free_;
    return true;
  }
  waiting_.push_back(std::move(exchange));
  return false;
}

std::shared_ptr<HttpExchange> HandlerTurns::Release() {
  std::lock_guard lock(mutex_);
  if (waiting_.empty()) {
    ++free_;
    return nullptr;
  }
  std::shared_ptr<HttpExchange> next = std::move(waiting_.front());
  waiting_.pop_front();
  return next;
}

void HandlerTurns::Clear() {
  std::deque<std::shared_ptr<HttpExchange>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(waiting_);
}

void ServeConnection(tcp::socket socket, const HttpServerContext& context) {
  std::make_shared<Connection>(std::move(socket), context)->Start();
}

}  // namespace tarvo::service
