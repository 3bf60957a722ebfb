// Building the text of a report mail with GMime.
#include "mail_message.h"

#include "charset.h"
#include "gmime_init.h"
#include "header_fold.h"
#include "mime_stream.h"

#include <sodium.h>

#include <cctype>
#include <cerrno>
#include <gmime/gmime.h>
#include <memory>
#include <unistd.h>
#include <utility>

namespace tarvo::mailer {
namespace {

// Gives back one GObject reference; the object itself lives on while something else, such as the
// message tree, still holds one.
template <class T>
struct Unref {
  void operator()(T* p) const { g_object_unref(p); }
};
template <class T>
using Ref = std::unique_ptr<T, Unref<T>>;

// Only blanks and tabs count; a text made of nothing else gives an empty view. The result points
// into `s` and must not outlive it.
std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Converts UTF-8 `text` to `charset`; the failure when a character does not
// fit or the charset is unknown (ConvertCharset).
base::Result<std::string> Convert(std::string_view text, const std::string& charset) {
  if (IsUtf8Charset(charset)) return std::string(text);
  return ConvertCharset(text, charset, "UTF-8");
}

// Header text: valid UTF-8, control characters (line breaks too) as blanks.
std::string HeaderText(std::string_view text) {
  std::string out = ValidUtf8(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return out;
}

// Line breaks as CR LF, the canonical form of text.
std::string BodyText(std::string_view text) {
  std::string in = ValidUtf8(text), out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r' || in[i] == '\n') {
      out += "\r\n";
      // A CR LF pair is one break: its LF is skipped here, or the pair would come out as two
      // breaks.
      if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
    } else {
      out += in[i];
    }
  }
  return out;
}

// Appends the boxes in order, gathering neighbours with the same group name into one group
// address. Groups "", "A", "A", "" give a mailbox, a group A with two members, and another
// mailbox. A group name that returns after a different one starts a second group.
void AddMailboxes(InternetAddressList* list, const std::vector<Mailbox>& boxes,
                  const std::string& charset) {
  InternetAddressList* target = list;
  Ref<InternetAddress> group;
  std::string current;
  for (const Mailbox& m : boxes) {
    if (m.group != current) {
      if (group) internet_address_list_add(list, group.get());
      group.reset();
      target = list;
      current = m.group;
      if (!current.empty()) {
        group.reset(internet_address_group_new(HeaderText(current).c_str()));
        target = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(group.get()));
      }
    }
    const std::string name = HeaderText(m.name);
    Ref<InternetAddress> a(internet_address_mailbox_new(name.c_str(), m.address.c_str()));
    // Each display name is judged by itself: one that the charset cannot hold is encoded in UTF-8,
    // while the others keep the mail's charset.
    const bool fits = CheckCharset(charset, {name}) == CharsetFit::kFits;
    internet_address_set_charset(a.get(), fits ? charset.c_str() : "UTF-8");
    internet_address_list_add(target, a.get());
  }
  if (group) internet_address_list_add(list, group.get());
}

// The data wrapper of a part: `bytes` (borrowed) as they are.
void SetContent(GMimePart* part, std::string_view bytes) {
  // Both objects are released at the end of the scope; the part keeps its own reference to the
  // content, which keeps the stream. The bytes are not copied, so they must stay in place until
  // the message has been written.
  Ref<GMimeStream> stream(NewReadStream(bytes));
  Ref<GMimeDataWrapper> content(
      g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
  g_mime_part_set_content(part, content.get());
}

// Converts the text and builds the plain text part over it. The part reads from `*storage` when it
// is written, so the caller keeps that string alive and unchanged until then. If the conversion
// fails, the original UTF-8 text is used, and the charset label follows the same test, so label
// and bytes agree.
Ref<GMimeObject> TextBody(const std::string& text, const std::string& charset,
                          std::string* storage) {
  auto converted = Convert(text, charset);
  *storage = converted ? std::move(*converted) : text;
  const char* cs = converted ? charset.c_str() : "UTF-8";
  GMimeTextPart* part = g_mime_text_part_new_with_subtype("plain");
  SetContent(GMIME_PART(part), *storage);
  g_mime_text_part_set_charset(part, cs);
  // The choice of encoding scans the content, so the content has to be set before. The 7-bit
  // constraint keeps bytes above 0x7f out of the transfer form.
  g_mime_part_set_content_encoding(
      GMIME_PART(part),
      g_mime_part_get_best_content_encoding(GMIME_PART(part), GMIME_ENCODING_CONSTRAINT_7BIT));
  return Ref<GMimeObject>(GMIME_OBJECT(part));
}

bool IsValidUtf8(std::string_view s) { return g_utf8_validate(s.data(), s.size(), nullptr); }

// Charset of a text attachment's bytes.
std::string TextCharset(std::string_view bytes, const std::string& mail_charset) {
  if (IsValidUtf8(bytes)) return "UTF-8";
  if (!IsUtf8Charset(mail_charset) && ConvertCharset(bytes, "UTF-8", mail_charset)) {
    return mail_charset;
  }
  return "ISO-8859-1";  // every byte is a character
}

// A file name parameter in UTF-8, encoded by `method`.
void SetName(GMimeParamList* params, const char* param, const std::string& name,
             GMimeParamEncodingMethod method) {
  g_mime_param_list_set_parameter(params, param, name.c_str());
  GMimeParam* p = g_mime_param_list_get_parameter(params, param);
  g_mime_param_set_encoding_method(p, method);
  g_mime_param_set_charset(p, "UTF-8");
}

Ref<GMimeObject> AttachmentPart(const Attachment& a, const std::string& mail_charset) {
  std::string type = a.content_type;
  const auto slash = type.find('/');
  // A type without a slash is replaced as a whole: "pdf" becomes application/octet-stream, while
  // "text/csv" splits into "text" and "csv".
  const std::string major = slash == std::string::npos ? "application" : type.substr(0, slash);
  const std::string minor = slash == std::string::npos ? "octet-stream" : type.substr(slash + 1);
  GMimePart* part = g_mime_part_new_with_type(major.c_str(), minor.c_str());
  SetContent(part, a.data);
  g_mime_part_set_content_encoding(part, GMIME_CONTENT_ENCODING_BASE64);
  if (major == "text") {
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part), "charset",
                                             TextCharset(a.data, mail_charset).c_str());
  }
  const std::string name = SafeFileName(a.file_name);
  g_mime_object_set_disposition(GMIME_OBJECT(part), "attachment");
  GMimeContentDisposition* disposition = g_mime_object_get_content_disposition(GMIME_OBJECT(part));
  SetName(g_mime_content_disposition_get_parameters(disposition), "filename", name,
          GMIME_PARAM_ENCODING_METHOD_RFC2231);
  GMimeContentType* ctype = g_mime_object_get_content_type(GMIME_OBJECT(part));
  SetName(g_mime_content_type_get_parameters(ctype), "name", name,
          GMIME_PARAM_ENCODING_METHOD_RFC2047);
  // The headers are written from the parameter lists when they change.
  g_mime_object_set_content_disposition(GMIME_OBJECT(part), disposition);
  g_mime_object_set_content_type(GMIME_OBJECT(part), ctype);
  return Ref<GMimeObject>(GMIME_OBJECT(part));
}

std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  // sodium_bin2hex also writes a terminating null, hence the extra byte that is dropped
  // afterwards: 16 random bytes need 33 characters and give 32 digits.
  std::string out(bytes * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                 raw.size());
  out.pop_back();
  return out;
}

std::string HostName() {
  char host[256] = {0};
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "localhost";
  std::string h = host;
  for (char c : h) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return "localhost";
  }
  return h;
}

// True as soon as one line reaches 71 bytes; a line break starts the count again. Headers that
// GMime folded short enough are left as they are.
bool NeedsRefold(std::string_view raw) {
  std::size_t line = 0, word = 0;
  for (char c : raw) {
    line = c == '\n' ? 0 : line + 1;
    word = (c == ' ' || c == '\t' || c == '\n' || c == '"') ? 0 : word + 1;
    if (line > 70 || word > 75) return true;  // 70: the name comes before the value
  }
  return false;
}

// Every header of `object` and of its parts within the line limits (see header_fold.h).
void Refold(GMimeObject* object) {
  GMimeHeaderList* headers = g_mime_object_get_header_list(object);
  for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
    GMimeHeader* h = g_mime_header_list_get_header_at(headers, i);
    const char* raw = g_mime_header_get_raw_value(h);
    if (raw != nullptr && NeedsRefold(raw)) {
      g_mime_header_set_raw_value(h, RefoldHeader(g_mime_header_get_name(h), raw).c_str());
    }
  }
  // A message holds one part and a multipart holds several, which may nest; a leaf part ends the
  // recursion.
  if (GMIME_IS_MESSAGE(object)) {
    GMimeObject* part = g_mime_message_get_mime_part(GMIME_MESSAGE(object));
    if (part != nullptr) Refold(part);
  } else if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* m = GMIME_MULTIPART(object);
    for (int i = 0; i < g_mime_multipart_get_count(m); ++i) Refold(g_mime_multipart_get_part(m, i));
  }
}

}  // namespace

// Case, hyphens and underscores do not matter, so "UTF_8" and "utf8" both match. An empty name
// counts as UTF-8 as well.
bool IsUtf8Charset(const std::string& charset) {
  std::string c;
  for (char ch : charset) {
    if (ch != '-' && ch != '_') c += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  return c.empty() || c == "utf8";
}

CharsetFit CheckCharset(const std::string& charset, std::initializer_list<std::string_view> texts) {
  if (IsUtf8Charset(charset)) return CharsetFit::kFits;
  // Converting an empty text tests the name alone, so an unknown charset is told apart from a
  // character that does not fit. With no texts given, this is the whole check.
  if (!ConvertCharset("", charset, "UTF-8")) return CharsetFit::kUnknown;
  for (std::string_view t : texts) {
    if (!Convert(ValidUtf8(t), charset)) return CharsetFit::kDoesNotFit;
  }
  return CharsetFit::kFits;
}

std::string ValidUtf8(std::string_view text) {
  if (IsValidUtf8(text)) return std::string(text);
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  std::string out = valid;
  g_free(valid);
  return out;
}

std::string PercentDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so "%2" at the end and "%zz" are copied as they stand.
    // "%20" gives 2 * 16 + 0 = 32, a blank, and the index skips the two digits.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string SafeFileName(std::string_view name) {
  const std::string valid = ValidUtf8(name);
  std::string_view n = valid;
  const auto slash = n.find_last_of("/\\");
  if (slash != std::string_view::npos) n = n.substr(slash + 1);
  std::string out;
  for (unsigned char c : n) {
    if (c < 0x20 || c == 0x7f || c == '"') continue;
    out += static_cast<char>(c);
  }
  const std::string_view trimmed = Trim(out);
  if (trimmed.empty() || trimmed == "." || trimmed == "..") return "attachment";
  return std::string(trimmed);
}

std::string ContentTypeFor(std::string_view file_name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {".xls", "application/vnd.ms-excel"},
      {".pdf", "application/pdf"},
      {".csv", "text/csv"},
      {".txt", "text/plain"},
      {".zip", "application/zip"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
  };
  for (const auto& [ext, type] : kTypes) {
    if (file_name.size() >= ext.size()) {
      const std::string_view tail = file_name.substr(file_name.size() - ext.size());
      bool same = true;
      for (std::size_t i = 0; i < ext.size(); ++i) {
        // Only the file name is lowered, so the extensions in the table must be lower case;
        // "REPORT.PDF" then matches ".pdf".
        same = same && std::tolower(static_cast<unsigned char>(tail[i])) == ext[i];
      }
      if (same) return std::string(type);
    }
  }
  return "application/octet-stream";
}

RenderOptions NewRenderOptions(const MailMessage& mail, bool include_bcc) {
  EnsureGMime();
  RenderOptions o;
  o.date = std::time(nullptr);
  const auto at = mail.from.address.rfind('@');
  const std::string domain =
      at == std::string::npos ? HostName() : mail.from.address.substr(at + 1);
  // 16 random bytes give 32 digits before the @. An ID already in the mail is kept, so repeated
  // renderings carry the same one.
  o.message_id = mail.message_id.empty() ? RandomHex(16) + "@" + domain : mail.message_id;
  // "=_" cannot occur in quoted-printable or base64 text, and the random digits make a clash with
  // a 7-bit body improbable.
  o.boundary = "=_tarvo_" + RandomHex(12);
  o.include_bcc = include_bcc;
  return o;
}

std::string RenderMessage(const MailMessage& mail, const RenderOptions& options) {
  EnsureGMime();
  Ref<GMimeMessage> message(g_mime_message_new(TRUE));
  // The conditional makes a temporary string; binding it to a const reference keeps it alive to
  // the end of the function.
  const std::string& cs = mail.charset.empty() ? std::string("UTF-8") : mail.charset;
  AddMailboxes(g_mime_message_get_from(message.get()), {mail.from}, cs);
  AddMailboxes(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_TO), mail.to, cs);
  AddMailboxes(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_CC), mail.cc, cs);
  AddMailboxes(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_BCC), mail.bcc, cs);
  const std::string subject = HeaderText(mail.subject);
  const bool subject_fits = CheckCharset(cs, {subject}) == CharsetFit::kFits;
  g_mime_message_set_subject(message.get(), subject.c_str(), subject_fits ? cs.c_str() : "UTF-8");
  GDateTime* date = g_date_time_new_from_unix_local(static_cast<gint64>(options.date));
  g_mime_message_set_date(message.get(), date);
  g_date_time_unref(date);
  g_mime_message_set_message_id(message.get(), options.message_id.c_str());
  g_mime_object_set_header(GMIME_OBJECT(message.get()), "X-Mailer", "tarvo_excel_mail", nullptr);

  std::string body = BodyText(mail.body);
  // Only a size to reserve: quoted-printable can triple the body. A low estimate costs a
  // reallocation, nothing else.
  std::size_t attached = 0, estimate = body.size() * 3 + 4096;
  for (const Attachment& a : mail.attachments) {
    if (!a.link.empty()) {
      // Links are added to the body before it is encoded. A body "Hi" without a line break gets
      // one first, then a blank line, then "name: link".
      body += std::string(body.empty() || body.back() == '\n' ? "" : "\r\n") + "\r\n" +
              HeaderText(SafeFileName(a.file_name)) + ": " + HeaderText(a.link) + "\r\n";
    } else {
      ++attached;
      // 57 bytes fill a base64 line of 76 characters plus CR LF. For 1000 bytes this gives 17 * 78
      // + 80 = 1406, and the real size is 1372.
      estimate += a.data.size() / 57 * 78 + 80 + 1024 + a.file_name.size() * 8;
    }
  }
  std::string body_bytes;
  Ref<GMimeObject> text = TextBody(body, cs, &body_bytes);
  if (attached == 0) {
    g_mime_message_set_mime_part(message.get(), text.get());
  } else {
    Ref<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
    g_mime_multipart_set_boundary(mixed.get(), options.boundary.c_str());
    g_mime_multipart_add(mixed.get(), text.get());
    for (const Attachment& a : mail.attachments) {
      if (a.link.empty()) {
        g_mime_multipart_add(mixed.get(), AttachmentPart(a, cs).get());
      }
    }
    g_mime_message_set_mime_part(message.get(), GMIME_OBJECT(mixed.get()));
  }

  // Needs the finished tree, because it reaches the attachments through the message, and must come
  // before writing.
  Refold(GMIME_OBJECT(message.get()));
  GMimeFormatOptions* format = g_mime_format_options_new();
  g_mime_format_options_set_newline_format(format, GMIME_NEWLINE_FORMAT_DOS);
  // The message itself holds the Bcc addresses in either case; they are left out only at writing.
  if (!options.include_bcc) g_mime_format_options_add_hidden_header(format, "Bcc");
  std::string out;
  out.reserve(estimate);
  {
    Ref<GMimeStream> sink(NewAppendStream(&out));
    g_mime_object_write_to_stream(GMIME_OBJECT(message.get()), format, sink.get());
  }
  g_mime_format_options_free(format);
  return out;
}

}  // namespace tarvo::mailer
