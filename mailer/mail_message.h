// A report mail and its rendering as an RFC 5322 message with MIME parts
// (RFC 2045/2046): a text/plain UTF-8 body and base64 attachments. Header
// texts outside ASCII are RFC 2047 encoded words, attachment names outside
// ASCII RFC 2231 parameters. Nothing from a job can add a header line: line
// breaks and other control characters in job values are refused or removed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::mailer {

struct Attachment {
  std::string file_name;     // the name the receiver sees
  std::string content_type;  // e.g. "application/pdf"
  std::string data;          // the bytes
};

struct MailMessage {
  std::string from;                      // one address
  std::vector<std::string> to, cc, bcc;  // addresses, as the job gave them
  std::string subject;
  std::string body;  // UTF-8 text
  std::vector<Attachment> attachments;
};

// The addresses of a job's recipient field: separated by "," or ";", blanks
// around them dropped, empty items ignored. Each item is "addr@host" or
// "Display Name <addr@host>". nullopt with *error naming the first item that
// is not a usable address.
std::optional<std::vector<std::string>> ParseAddressList(std::string_view field,
                                                         std::string* error);

// The bare address (addr@host) of one item accepted by ParseAddressList.
std::string EnvelopeAddress(std::string_view item);

struct RenderOptions {
  std::string date;          // RFC 5322 date-time for the Date header
  std::string message_id;    // "<...@...>"
  std::string boundary;      // MIME boundary (used when there are attachments)
  bool include_bcc = false;  // a Bcc header (for pickup folders, which strip it)
};

// The message text with CR LF line ends.
std::string RenderMessage(const MailMessage& mail, const RenderOptions& options);

// Pieces of the rendering, exposed for their tests.
std::string EncodeHeaderText(std::string_view text);  // RFC 2047 when needed
std::string Base64Lines(std::string_view bytes);      // 76-character lines, CR LF
std::string SafeFileName(std::string_view name);      // no path, quotes or controls
// The content type that a file name suggests ("application/octet-stream" when unknown).
std::string ContentTypeFor(std::string_view file_name);
// Date header text for the current time, e.g. "Tue, 22 Dec 2026 14:50:48 +0000".
std::string CurrentMailDate();
// Random hex text of 2 * bytes characters.
std::string RandomHex(std::size_t bytes);

}  // namespace tarvo::mailer
