/*
 * Reads the two socket settings with one query and trims them, so a server of blanks counts as
 * missing.
 */
#include "service/mail_socket_setting.h"

namespace tarvo::service {
namespace {

std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::optional<MailSocketAddress> ReadMailSocketAddress(SqlSession& session) {
  auto rows = session.Query(
      "SELECT SET_CODE, SET_VALUE FROM Excel_Service_Setting WHERE SET_CODE IN "
      "('MAIL_SOCKET_SERVER', 'MAIL_SOCKET_PORT')");
  MailSocketAddress address;
  // Rows may come in either order; the query admits just two codes, so a row that isn't the server
  // is the port.
  while (rows->Next()) {
    (rows->Text(0) == "MAIL_SOCKET_SERVER" ? address.host : address.port) = Trimmed(rows->Text(1));
  }
  if (address.host.empty()) return std::nullopt;
  if (address.port.empty()) address.port = kDefaultMailSocketPort;
  return address;
}

}  // namespace tarvo::service
