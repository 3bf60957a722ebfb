// libcurl downloads of attachments.
#include "attachment_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

namespace tarvo::mailer {
namespace {

struct Sink {
  std::string data;
  std::size_t max_bytes;
  bool too_large = false;
};

// libcurl calls this for each piece it receives. The limit is checked before the piece is stored,
// so data never grows past max_bytes and a file of exactly that size still passes; too_large lets
// Fetch tell this stop from other write errors.
std::size_t Collect(char* ptr, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink->data.size() + n > sink->max_bytes) {
    sink->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  sink->data.append(ptr, n);
  return n;
}

}  // namespace

std::vector<AttachmentItem> ParseAttachmentList(std::string_view list) {
  std::vector<AttachmentItem> items;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('<', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view text = list.substr(start, end - start);
    std::string values[4];
    std::size_t v = 0, from = 0;
    while (v < 4) {
      const std::size_t amp = v < 3 ? text.find('&', from) : std::string_view::npos;
      values[v++] =
          std::string(text.substr(from, amp == std::string_view::npos ? amp : amp - from));
      if (amp == std::string_view::npos) break;
      from = amp + 1;
    }
    if (!values[0].empty()) {
      items.push_back(
          {std::move(values[0]), std::move(values[1]), std::move(values[2]), std::move(values[3])});
    }
    start = end + 1;
  }
  return items;
}

std::string UrlForDisplay(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  // CURLU_NON_SUPPORT_SCHEME lets URLs with a scheme this libcurl does not handle be parsed too,
  // so that they also get their user information removed below.
  if (!u ||
      curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    // Not a URL curl can read: cut anything that could be user information.
    const auto at = url.find('@');
    const auto scheme = url.find("://");
    if (at != std::string::npos && scheme != std::string::npos && at > scheme) {
      return url.substr(0, scheme + 3) + "…" + url.substr(at);
    }
    return url;
  }
  curl_url_set(u.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
  char* text = nullptr;
  // The raw URL is not returned here, since it may still hold the password.
  if (curl_url_get(u.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) return "(unprintable URL)";
  std::string out = text;
  curl_free(text);
  return out;
}

base::Result<std::string> CurlFetcher::CheckedFileUrl(const std::string& url,
                                                      const std::string& shown) const {
  const std::string refused = "the attachment " + shown + " is refused: ";
  if (options_.file_roots.empty()) {
    return base::Status::InvalidArgument(
        refused + "file:// attachments are not enabled (start the service with --file-root)");
  }
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  char* host = nullptr;
  char* path = nullptr;
  // The path is decoded before it is resolved: "%20" must become a blank to match the file on
  // disk, and an encoded ".." must count as one in canonical().
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(u.get(), CURLUPART_PATH, &path, CURLU_URLDECODE) != CURLUE_OK) {
    return base::Status::InvalidArgument(refused + "it is not a file URL that can be read");
  }
  const std::string file = path;
  curl_free(path);
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
    const std::string h = host;
    curl_free(host);
    if (!h.empty() && h != "localhost") {
      return base::Status::InvalidArgument(refused + "a file URL must name a local file");
    }
  }
  std::error_code ec;
  // canonical() needs an existing file and resolves ".." and symbolic links, so the comparison
  // with the roots works on the real place of the file. Folders and devices get the same answer as
  // a missing file.
  const std::filesystem::path real = std::filesystem::canonical(file, ec);
  if (ec || !std::filesystem::is_regular_file(real, ec)) {
    return base::Status::NotFound("the attachment " + shown + " cannot be fetched: no such file");
  }
  for (const auto& root : options_.file_roots) {
    const std::filesystem::path base = std::filesystem::canonical(root, ec);
    if (ec) continue;
    // The paths are compared part by part, not as text: the root /srv/out covers /srv/out/a.pdf
    // but not /srv/outer/a.pdf. The root is resolved as well, since a link in it would otherwise
    // never match.
    const auto [end, _] = std::mismatch(base.begin(), base.end(), real.begin(), real.end());
    if (end == base.end()) {
      // The URL is rebuilt from the resolved path, so libcurl is given the path that was compared
      // and not the spelling in the job; a host such as localhost is dropped.
      curl_url_set(u.get(), CURLUPART_HOST, nullptr, 0);
      curl_url_set(u.get(), CURLUPART_PATH, real.c_str(), CURLU_URLENCODE);
      char* text = nullptr;
      if (curl_url_get(u.get(), CURLUPART_URL, &text, 0) != CURLUE_OK) break;
      std::string out = text;
      curl_free(text);
      return out;
    }
  }
  return base::Status::InvalidArgument(refused +
                                       "the file is outside the allowed folders (--file-root)");
}

base::Result<std::string> CurlFetcher::Fetch(const AttachmentItem& item) {
  const std::string shown = UrlForDisplay(item.url);
  std::string url = item.url;
  std::string scheme = url.substr(0, url.find(':'));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), ::tolower);
  if (scheme == "file") {
    auto checked = CheckedFileUrl(item.url, shown);
    if (!checked) return checked.status();
    url = std::move(*checked);
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    return base::Status::Transport("the attachment " + shown +
                                   " cannot be fetched: libcurl cannot start");
  }
  Sink sink{{}, options_.max_bytes};
  char why[CURL_ERROR_SIZE] = {0};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "file,http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  // Turns HTTP statuses from 400 up into errors; without it the server's error page would become
  // the attachment.
  curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, options_.connect_timeout_s);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, options_.timeout_s);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, why);
  if (!item.user.empty() || !item.password.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, item.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, item.password.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
  }
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    // The size limit comes first because libcurl itself only reports a failed write. With the
    // default limit the shift gives 67108864 >> 20 = 64 MiB.
    std::string reason =
        sink.too_large ? "it is larger than " + std::to_string(options_.max_bytes >> 20) + " MiB"
                       : (why[0] != '\0' ? why : curl_easy_strerror(rc));
    if (!item.password.empty()) {
      // libcurl does not put credentials in its messages; make sure of it.
      for (std::size_t at; (at = reason.find(item.password)) != std::string::npos;) {
        reason.replace(at, item.password.size(), "***");
      }
    }
    std::string message = "the attachment " + shown + " cannot be fetched: " + reason;
    if (sink.too_large) return base::Status::InvalidArgument(std::move(message));
    if (rc == CURLE_OPERATION_TIMEDOUT) return base::Status::Timeout(std::move(message));
    return base::Status::Transport(std::move(message));
  }
  return std::move(sink.data);
}

}  // namespace tarvo::mailer
