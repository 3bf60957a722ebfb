// Fetching the files of a job's attachment list with libcurl.
//
// The list is the report object's fGet_Attachment text: items separated by
// "<", each URL&DISP_FILE_NAME&ATTACHUSER&ATTACHPWD. Only file://, http:// and
// https:// URLs are fetched (redirects only to http and https, credentials
// only to the first host). A file:// URL must name a regular file inside one of
// the configured file roots (after resolving "..", and symbolic links), so a
// job cannot mail out any file the service can read. Passwords never appear in
// messages: URLs are shown without their user information.
#pragma once

#include "base/status.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::mailer {

struct AttachmentItem {
  std::string url;
  std::string file_name;
  std::string user;
  std::string password;
};

// The items of an attachment list; an empty list gives none. An item with
// fewer than four values gets empty ones; values are not unescaped (the list
// format has no escapes). Items with an empty URL are dropped.
std::vector<AttachmentItem> ParseAttachmentList(std::string_view list);

// `url` without user information, for messages.
std::string UrlForDisplay(const std::string& url);

// Seam for the fetching, so that the job loop can be tested without files.
class Fetcher {
 public:
  virtual ~Fetcher() = default;
  // The bytes at item.url, or the failure (whose message never holds the
  // password): invalid argument for a URL that is refused or a file that is
  // too large, not found for a missing file, a time-out, else transport.
  virtual base::Result<std::string> Fetch(const AttachmentItem& item) = 0;
};

class CurlFetcher final : public Fetcher {
 public:
  struct Options {
    long connect_timeout_s = 30;
    long timeout_s = 300;
    std::size_t max_bytes = std::size_t{64} << 20;  // per attachment
    // Folders that file:// attachments may come from; none: file:// is refused.
    std::vector<std::filesystem::path> file_roots;
  };
  CurlFetcher() : CurlFetcher(Options{}) {}
  explicit CurlFetcher(Options options) : options_(std::move(options)) {}
  base::Result<std::string> Fetch(const AttachmentItem& item) override;

 private:
  // The file:// URL to fetch instead of `url` (its resolved path); invalid
  // argument when the URL is refused (not a local file, outside every root),
  // not found when there is no such file.
  base::Result<std::string> CheckedFileUrl(const std::string& url, const std::string& shown) const;
  Options options_;
};

}  // namespace tarvo::mailer
