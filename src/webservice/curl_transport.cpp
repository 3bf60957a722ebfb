// HTTP POST over one reused libcurl easy handle.
#include "webservice/curl_transport.h"

#include "base/log.h"
#include "webservice/call_watch.h"

#include <curl/curl.h>

#include <chrono>
#include <mutex>
#include <string_view>

namespace tarvo::webservice {
namespace {

// Carries one envelope at a time to an endpoint by HTTP POST and gives back the body or a numbered
// failure. The constructor builds a Handle and publishes it in handle_ only once each setup step
// has succeeded, so Post needs just a null test. Post checks the URL, attaches the caller's
// envelope, and lets Perform drive the transfer while AppendBody collects the response in
// Handle::body. An installed call watch sees Starting, then Waiting between polls, then Finished.
// libcurl result codes become TransportFailure numbers in MapCurlError.
constexpr std::string_view kLogPrefix = "clsws_zuRPT_OC4J: ";

// The outcome of the single initialisation is kept for the whole process: if it fails, each
// transport created later fails as well.
bool GlobalInit() {
  static std::once_flag once;
  static CURLcode status = CURLE_OK;
  std::call_once(once, [] { status = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return status == CURLE_OK;
}

// libcurl may call this several times for one response, so it appends. Returning anything other
// than size * count would make libcurl abort the transfer with a write error.
std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

TransportFailure Failure(std::int32_t number, std::string description) {
  return TransportFailure{number, std::move(description)};
}

// Codes without a case of their own, including the CURLE_FAILED_INIT that Perform returns for
// multi-interface errors, end as kErrInternal with libcurl's text.
TransportFailure MapCurlError(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return Failure(kErrNameNotResolved, "The server name or address could not be resolved");
    case CURLE_COULDNT_CONNECT:
      return Failure(kErrCannotConnect, "A connection with the server could not be established");
    // The connect limit and the limit on the whole transfer both arrive as this code, so the error
    // number does not tell which one ran out.
    case CURLE_OPERATION_TIMEDOUT:
      return Failure(kErrTimeout, "The operation timed out");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return Failure(kErrConnectionAborted,
                     "The connection with the server was terminated abnormally");
    case CURLE_URL_MALFORMAT:
      return Failure(kErrInvalidUrl, "The URL is invalid");
    case CURLE_UNSUPPORTED_PROTOCOL:
      return Failure(kErrUnrecognizedScheme, "The URL does not use a recognized protocol");
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return Failure(kErrSecureFailure,
                     std::string("A security error occurred: ") + curl_easy_strerror(code));
    default:
      return Failure(kErrInternal,
                     std::string("The HTTP request failed: ") + curl_easy_strerror(code));
  }
}

// Checks that `url` is an absolute http or https URL.
std::optional<TransportFailure> CheckUrl(const std::string& url) {
  if (url.empty()) return Failure(kErrInvalidUrl, "The URL is invalid: the endpoint is empty");
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return Failure(kErrInternal, "The HTTP request failed: out of memory");
  std::optional<TransportFailure> failure;
  CURLUcode rc = curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  char* scheme = nullptr;
  if (rc == CURLUE_BAD_SCHEME || rc == CURLUE_UNSUPPORTED_SCHEME) {
    failure = Failure(kErrUnrecognizedScheme, "The URL does not use a recognized protocol");
  } else if (rc != CURLUE_OK) {
    failure = Failure(kErrInvalidUrl, "The URL is invalid");
  } else if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) {
    failure = Failure(kErrInvalidUrl, "The URL is invalid");
  } else {
    // libcurl hands the scheme back in lower case.
    std::string_view s(scheme);
    if (s != "http" && s != "https") {
      failure = Failure(kErrUnrecognizedScheme, "The URL does not use a recognized protocol");
    }
  }
  // scheme is still null on the paths that never read it; curl_free accepts that.
  curl_free(scheme);
  curl_url_cleanup(parsed);
  return failure;
}

// How long a wait lasts between two looks of the call watch.
constexpr int kWatchIntervalMs = 50;
// Without a watch: only the longest single wait (libcurl's timers and
// activity end it sooner).
constexpr int kUnwatchedIntervalMs = 1000;

}  // namespace

// Owns the libcurl objects and the buffers they point into. The easy handle keeps the addresses of
// headers and body, so a Handle must stay where it was allocated; moving the unique_ptr does not
// move it.
struct CurlTransport::Handle {
  // The easy handle runs on its own multi handle, which keeps the connection
  // cache between calls.
  CURLM* multi = nullptr;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string url;  // the URL set on the handle, checked
  // Result of checking url, kept so that repeating a rejected URL fails at once without parsing it
  // again.
  std::optional<TransportFailure> url_failure;
  // Tells "no URL yet" from an empty one: without it a first Post with "" would equal the initial
  // url and skip CheckUrl.
  bool url_set = false;
  std::string body;

  // Also runs on a half-built Handle when the constructor gives up, hence the null tests. The
  // header list goes last because the easy handle refers to it.
  ~Handle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(headers);
  }
};

namespace {

// Runs the transfer set up on `h` to its end, or until `watch` abandons it.
// The cancelled flag tells an abandoned transfer from a failed one.
CURLcode Perform(CurlTransport::Handle& h, const std::string& url, CallWatch* watch,
                 bool* cancelled) {
  *cancelled = false;
  if (curl_multi_add_handle(h.multi, h.easy) != CURLM_OK) return CURLE_FAILED_INIT;
  const auto start = std::chrono::steady_clock::now();
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    if (curl_multi_perform(h.multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    // The result is copied out here because the message does not outlive the removal of the easy
    // handle below.
    while (CURLMsg* message = curl_multi_info_read(h.multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == h.easy) {
        result = message->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    // Returns early on socket activity or when a libcurl timer is due, so the watch can be asked
    // more often than the interval suggests.
    if (curl_multi_poll(h.multi, nullptr, 0, watch != nullptr ? kWatchIntervalMs : kUnwatchedIntervalMs,
                        nullptr) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    if (watch != nullptr &&
        !watch->Waiting(url, std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::steady_clock::now() - start))) {
      *cancelled = true;
      break;
    }
  }
  // Each way out of the loop must pass here: a handle still attached would be refused by
  // curl_multi_add_handle on the next call. Removal also stops an unfinished transfer.
  curl_multi_remove_handle(h.multi, h.easy);
  return result;
}

}  // namespace

CurlTransport::CurlTransport(TransportOptions options) {
  auto handle = std::make_unique<Handle>();
  std::string_view step = "libcurl could not be initialised";
  bool ok = GlobalInit();
  if (ok) {
    step = "the HTTP handle could not be created";
    handle->easy = curl_easy_init();
    handle->multi = curl_multi_init();
    ok = handle->easy != nullptr && handle->multi != nullptr;
  }
  if (ok) {
    step = "the HTTP request headers could not be set up";
    // A name with nothing after the colon makes libcurl leave out the header it would otherwise
    // add itself.
    for (const char* h : {"accept-language: utf-8", "content-type: text/xml; charset=utf-8",
                          "Accept:", "Expect:"}) {
      // On failure the append returns null and leaves the old list intact, so the result is tested
      // before it replaces headers; otherwise the earlier entries would leak.
      curl_slist* list = curl_slist_append(handle->headers, h);
      if (list == nullptr) {
        ok = false;
        break;
      }
      handle->headers = list;
    }
  }
  if (ok) {
    step = "the HTTP handle could not be configured";
    CURL* e = handle->easy;
    // Zero does not mean an immediate time-out: libcurl reads a total of 0 as no limit and a
    // connect value of 0 as its own default.
    const long connect_ms = options.resolve_timeout_ms + options.connect_timeout_ms;
    const long total_ms = connect_ms + options.send_timeout_ms + options.receive_timeout_ms;
    // The chain stops at the first negative time-out or refused option, and either one makes the
    // whole transport unusable.
    ok = options.resolve_timeout_ms >= 0 && options.connect_timeout_ms >= 0 &&
         options.send_timeout_ms >= 0 && options.receive_timeout_ms >= 0 &&
         curl_easy_setopt(e, CURLOPT_HTTPHEADER, handle->headers) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_TCP_NODELAY, 1L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connect_ms) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, total_ms) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &AppendBody) == CURLE_OK &&
         curl_easy_setopt(e, CURLOPT_WRITEDATA, &handle->body) == CURLE_OK;
  }
  if (!ok) {
    base::fWrite_Log(std::string(kLogPrefix) + std::string(step));
    return;  // handle_ stays null: every Post fails
  }
  handle_ = std::move(handle);
}

CurlTransport::~CurlTransport() = default;

PostResult CurlTransport::Post(const std::string& url, const std::string& envelope) {
  PostResult result;
  if (!handle_) {
    result.failure = Failure(kErrInternal, "The HTTP client could not be created");
    return result;
  }
  Handle& h = *handle_;
  // The option is set only when the URL changes; calls to the same endpoint reuse what the easy
  // handle already holds.
  if (!h.url_set || url != h.url) {
    h.url = url;
    h.url_set = true;
    h.url_failure = CheckUrl(url);
    if (!h.url_failure && curl_easy_setopt(h.easy, CURLOPT_URL, url.c_str()) != CURLE_OK) {
      h.url_failure = Failure(kErrInvalidUrl, "The URL is invalid");
    }
  }
  if (h.url_failure) {
    result.failure = h.url_failure;
    return result;
  }
  // libcurl keeps this pointer without copying, so envelope must live until Perform returns. The
  // explicit size below keeps a NUL byte from cutting the body short.
  curl_easy_setopt(h.easy, CURLOPT_POSTFIELDS, envelope.data());
  curl_easy_setopt(h.easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
  // Drops whatever a failed or abandoned call left behind, since AppendBody only adds.
  h.body.clear();
  CallWatch* watch = CurrentCallWatch();
  // A refusal ends the call before any network traffic, yet Finished is still called, so each
  // Starting has its Finished.
  if (watch != nullptr && !watch->Starting(url)) {
    curl_easy_setopt(h.easy, CURLOPT_POSTFIELDS, nullptr);
    watch->Finished(url);
    result.failure = Failure(kErrCancelled, kCallCancelledText);
    return result;
  }
  bool cancelled = false;
  const CURLcode code = Perform(h, url, watch, &cancelled);
  // The body must not point at the caller's text once the call is over.
  curl_easy_setopt(h.easy, CURLOPT_POSTFIELDS, nullptr);
  if (watch != nullptr) watch->Finished(url);
  // Must be tested before code: an abandoned transfer leaves Perform's result at CURLE_OK and
  // would otherwise pass for a success with a partial body.
  if (cancelled) {
    result.failure = Failure(kErrCancelled, kCallCancelledText);
    return result;
  }
  if (code != CURLE_OK) {
    result.failure = MapCurlError(code);
    return result;
  }
  // The HTTP status is not consulted, so a 500 answer with a fault text counts as success here.
  // The swap hands the text over without copying and leaves h.body empty.
  result.body.swap(h.body);
  return result;
}

}  // namespace tarvo::webservice
