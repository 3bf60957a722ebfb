// Parsing and writing notification lines.
#include "wake_protocol.h"

#include <algorithm>
#include <cctype>

namespace tarvo::mailer {
namespace {

constexpr std::string_view kVerb = "QUEUED ";

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

base::Result<std::string> ParseNotification(std::string_view line) {
  // The caller has cut off the LF, so a line ended by CR LF still has its CR here. Just one is
  // dropped; a second one fails the check below as a control byte.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  for (unsigned char c : line) {
    if (c < 0x20 || c > 0x7e)
      return base::Status::InvalidArgument("the line holds bytes that are not printable ASCII");
  }
  if (line.substr(0, kVerb.size()) != kVerb)
    return base::Status::InvalidArgument("not a notification (expected: QUEUED <endpoint URL>)");
  const std::string_view url = line.substr(kVerb.size());
  // kVerb ends in the one blank allowed, so a second blank after QUEUED, or one after the URL,
  // counts as part of url and is refused.
  if (url.empty() || url.find(' ') != std::string_view::npos)
    return base::Status::InvalidArgument("a notification names one endpoint URL");
  return std::string(url);
}

std::string NotificationLine(std::string_view endpoint_url) {
  return std::string(kVerb) + std::string(endpoint_url) + "\n";
}

std::string EndpointKey(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  const std::string scheme = Lower(url.substr(0, scheme_end));
  const std::string_view rest = url.substr(scheme_end + 3);
  // Without a path find_first_of answers npos; std::min turns it into the length of rest, so the
  // substr at the end gives an empty text instead of throwing.
  const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string authority = Lower(rest.substr(0, authority_end));
  const std::string_view default_port = scheme == "http"    ? ":80"
                                        : scheme == "https" ? ":443"
                                                            : "";
  if (!default_port.empty() && authority.size() > default_port.size() &&
      authority.compare(authority.size() - default_port.size(), default_port.size(),
                        default_port) == 0) {
    authority.resize(authority.size() - default_port.size());
  }
  return scheme + "://" + authority + std::string(rest.substr(authority_end));
}

}  // namespace tarvo::mailer
