/*
 * Posts a job to a report service over HTTP and hands back the answer. JobsUrlFor turns an
 * endpoint URL into the jobs URL, and PostJob checks that URL before it builds a request carrying
 * the password. Both go through ParseHttpUrl and read single parts with Part. libcurl has to be
 * initialised for the process first, as main does. An HTTP error status is still an answer, so
 * callers must look at JobPostAnswer::status themselves.
 */
#include "job_client.h"

#include <curl/curl.h>

#include <arpa/inet.h>
#include <memory>
#include <optional>
#include <utility>

namespace tarvo::admin {
namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Returns nullopt when the URL lacks the part. The text belongs to libcurl, so it is copied before
// curl_free.
std::optional<std::string> Part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string out = text;
  curl_free(text);
  return out;
}

bool IsLoopbackHost(std::string host) {
  if (host == "localhost") return true;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// The parsed URL when it is http:// or https://; fails (invalid argument)
// otherwise.
base::Result<Url> ParseHttpUrl(const std::string& text) {
  Url url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return base::Status::InvalidArgument("'" + text + "' is not a URL");
  }
  const auto scheme = Part(url.get(), CURLUPART_SCHEME);
  if (scheme != "http" && scheme != "https") {
    return base::Status::InvalidArgument("'" + text + "' is not an http:// or https:// URL");
  }
  return url;
}

}  // namespace

base::Result<std::string> JobsUrlFor(const std::string& endpoint_url) {
  base::Result<Url> parsed = ParseHttpUrl(endpoint_url);
  if (!parsed) return parsed.status();
  CURLU* url = parsed->get();
  std::string path = Part(url, CURLUPART_PATH).value_or("/");
  // In "/tarvo_WebService/MyWebService" the last slash is at 17, so 18 characters stay and "jobs"
  // follows. A bare "/" gives "/jobs".
  path = path.substr(0, path.rfind('/') + 1) + "jobs";
  curl_url_set(url, CURLUPART_PATH, path.c_str(), 0);
  // Setting a part to null removes it from the URL.
  curl_url_set(url, CURLUPART_QUERY, nullptr, 0);
  curl_url_set(url, CURLUPART_FRAGMENT, nullptr, 0);
  std::optional<std::string> jobs = Part(url, CURLUPART_URL);
  if (!jobs) return base::Status::InvalidArgument("'" + endpoint_url + "' has no jobs URL");
  return std::move(*jobs);
}

base::Result<JobPostAnswer> PostJob(const std::string& jobs_url, const std::string& json,
                                    const std::string& password) {
  base::Result<Url> url = ParseHttpUrl(jobs_url);
  if (!url) return url.status();
  const std::string host = Part(url->get(), CURLUPART_HOST).value_or("");
  if (Part(url->get(), CURLUPART_SCHEME) != "https" && !IsLoopbackHost(host)) {
    return base::Status::InvalidArgument(
        "the service password is sent only over https:// or to this machine, not to " + jobs_url);
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"), curl_slist_free_all);
  JobPostAnswer answer;
  char message[CURL_ERROR_SIZE] = "";
  // Redirects are not followed unless libcurl is told to, so a redirect comes back as a plain
  // status and does not lead to a host that was not checked.
  curl_easy_setopt(curl.get(), CURLOPT_URL, jobs_url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // libcurl keeps only the pointer, so json must live until the transfer ends. The explicit size
  // makes the body independent of a terminating zero.
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, json.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json.size()));
  curl_easy_setopt(curl.get(), CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  curl_easy_setopt(curl.get(), CURLOPT_USERNAME, "1");
  curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, password.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION,
                   +[](char* p, size_t size, size_t n, void* out) {
                     auto* body = static_cast<std::string*>(out);
                     // Caps the answer at 1 MiB (1,048,576 bytes). Returning less than was offered
                     // makes libcurl abort, so with 1,048,000 bytes held, a further 1,000 turn the
                     // call into a transport failure.
                     if (body->size() + size * n > 1024 * 1024) return size_t{0};
                     body->append(p, size * n);
                     return size * n;
                   });
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer.body);
  const CURLcode rc = curl_easy_perform(curl.get());
  if (rc != CURLE_OK) {
    // The buffer may stay empty for some errors; the general text for the code then stands in.
    return base::Status::Transport("the service at " + jobs_url + " cannot be reached: " +
                                   (message[0] != '\0' ? message : curl_easy_strerror(rc)));
  }
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

}  // namespace tarvo::admin
