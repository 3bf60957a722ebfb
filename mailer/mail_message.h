// A report mail and its rendering as an RFC 5322 message by GMime: a
// text/plain body in the mail's charset and base64 attachments. GMime encodes
// and folds the headers (RFC 2047 words of at most 75 characters, cut between
// characters; lines of at most 78 characters where the text allows) and the
// attachment names (RFC 2231 with continuations on Content-Disposition, an
// RFC 2047 name= on Content-Type for readers that do not know RFC 2231).
// Nothing from a job can add a header line: control characters in header
// texts become blanks, file names lose paths, quotes and control characters.
#pragma once

#include "address_list.h"

#include <ctime>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::mailer {

struct Attachment {
  std::string file_name;     // the name the receiver sees
  std::string content_type;  // e.g. "application/pdf"
  std::string data;          // the bytes
  // When set, the attachment is not attached: the body names it with this link.
  std::string link;
};

struct MailMessage {
  Mailbox from;
  std::vector<Mailbox> to, cc, bcc;
  std::string subject;  // UTF-8
  std::string body;     // UTF-8 text
  // Charset of the subject, the body and the display names: "UTF-8" or any
  // name iconv knows that can hold them (see CheckCharset).
  std::string charset = "UTF-8";
  std::vector<Attachment> attachments;
  // "unique@domain" without the angle brackets; empty: a new one each time
  // the mail is rendered (NewRenderOptions).
  std::string message_id;
};

struct RenderOptions {
  std::time_t date = 0;      // Date header, shown in the local zone
  std::string message_id;    // "unique@domain", without the angle brackets
  std::string boundary;      // MIME boundary (used when there are attachments)
  bool include_bcc = false;  // a Bcc header (for pickup folders, which strip it)
};

// Date now, the mail's Message-ID or a new one in the sender's domain (the
// host name when the sender has none), and a new boundary.
RenderOptions NewRenderOptions(const MailMessage& mail, bool include_bcc);

// The message with CR LF line ends. Apart from the Bcc header, the same mail
// and options always give the same bytes.
std::string RenderMessage(const MailMessage& mail, const RenderOptions& options);

// Whether iconv knows `charset` and can hold every text.
enum class CharsetFit { kFits, kUnknown, kDoesNotFit };
CharsetFit CheckCharset(const std::string& charset, std::initializer_list<std::string_view> texts);
bool IsUtf8Charset(const std::string& charset);

// `text` as valid UTF-8: broken sequences become U+FFFD.
std::string ValidUtf8(std::string_view text);
// `%XX` sequences decoded (a URL's file name).
std::string PercentDecode(std::string_view text);
// No path, quotes or control characters; "attachment" when nothing is left.
std::string SafeFileName(std::string_view name);
// The content type that a file name suggests ("application/octet-stream" when unknown).
std::string ContentTypeFor(std::string_view file_name);

}  // namespace tarvo::mailer
