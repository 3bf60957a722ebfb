// Building the text of a report mail.
#include "mail_message.h"

#include <sodium.h>

#include <ctime>

namespace tarvo::mailer {
namespace {

constexpr char kCrLf[] = "\r\n";

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

bool IsAddressChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("<>()[],;:\"\\").find(static_cast<char>(c)) == std::string_view::npos;
}

bool IsBareAddress(std::string_view a) {
  const auto at = a.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == a.size()) return false;
  if (a.find('@', at + 1) != std::string_view::npos) return false;
  for (unsigned char c : a) {
    if (!IsAddressChar(c)) return false;
  }
  return true;
}

// Splits "Name <addr>" into its parts; an item without "<" is all address.
void SplitItem(std::string_view item, std::string_view* name, std::string_view* address) {
  const auto open = item.rfind('<');
  if (open == std::string_view::npos || item.back() != '>') {
    *name = {};
    *address = item;
    return;
  }
  *address = item.substr(open + 1, item.size() - open - 2);
  std::string_view n = Trim(item.substr(0, open));
  if (n.size() >= 2 && n.front() == '"' && n.back() == '"') n = n.substr(1, n.size() - 2);
  *name = n;
}

std::string Base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

bool IsPlainHeaderText(std::string_view s) {
  if (s.size() > 200) return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c >= 0x7f) return false;
  }
  // Something that reads like an encoded word must be encoded itself.
  return s.find("=?") == std::string_view::npos;
}

std::string Mailbox(std::string_view item) {
  std::string_view name, address;
  SplitItem(item, &name, &address);
  if (name.empty()) return std::string(address);
  std::string shown;
  bool plain = IsPlainHeaderText(name);
  if (plain) {
    shown = "\"";
    for (char c : name) {
      if (c == '"' || c == '\\') shown += '\\';
      shown += c;
    }
    shown += '"';
  } else {
    shown = EncodeHeaderText(name);
  }
  return shown + " <" + std::string(address) + ">";
}

void AddressHeader(std::string* out, const char* field, const std::vector<std::string>& items) {
  if (items.empty()) return;
  *out += field;
  *out += ": ";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) *out += std::string(",") + kCrLf + " ";
    *out += Mailbox(items[i]);
  }
  *out += kCrLf;
}

std::string QuotedPrintable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::string line;
  auto flush_line = [&](bool hard) {
    // Blanks at the end of a line would be lost in transport.
    if (hard && !line.empty() && (line.back() == ' ' || line.back() == '\t')) {
      const unsigned char c = static_cast<unsigned char>(line.back());
      line.pop_back();
      line += '=';
      line += kHex[c >> 4];
      line += kHex[c & 15];
    }
    out += line;
    out += hard ? kCrLf : std::string("=") + kCrLf;
    line.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (c == '\n' || c == '\r') {
      flush_line(true);
      continue;
    }
    std::string piece;
    if ((c >= 33 && c <= 126 && c != '=') || c == ' ' || c == '\t') {
      piece = static_cast<char>(c);
    } else {
      piece = {'=', kHex[c >> 4], kHex[c & 15]};
    }
    if (line.size() + piece.size() > 75) flush_line(false);
    line += piece;
  }
  if (!line.empty()) flush_line(true);
  return out;
}

void AttachmentPart(std::string* out, const Attachment& a) {
  const std::string name = SafeFileName(a.file_name);
  bool ascii = true;
  for (unsigned char c : name) ascii = ascii && c < 0x7f;
  std::string param;
  if (ascii) {
    param = "filename=\"" + name + "\"";
  } else {
    // RFC 2231 percent-encoded UTF-8
    static constexpr char kHex[] = "0123456789ABCDEF";
    param = "filename*=UTF-8''";
    for (unsigned char c : name) {
      if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
          std::string_view("-._~").find(static_cast<char>(c)) != std::string_view::npos) {
        param += static_cast<char>(c);
      } else {
        param += '%';
        param += kHex[c >> 4];
        param += kHex[c & 15];
      }
    }
  }
  *out += "Content-Type: " + a.content_type + kCrLf;
  *out += std::string("Content-Transfer-Encoding: base64") + kCrLf;
  *out += "Content-Disposition: attachment; " + param + kCrLf + kCrLf;
  *out += Base64Lines(a.data);
}

}  // namespace

std::optional<std::vector<std::string>> ParseAddressList(std::string_view field,
                                                         std::string* error) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= field.size()) {
    const std::size_t end = field.find_first_of(",;", start);
    const std::string_view item =
        Trim(field.substr(start, end == std::string_view::npos ? end : end - start));
    if (!item.empty()) {
      std::string_view name, address;
      SplitItem(item, &name, &address);
      bool name_ok = true;
      for (unsigned char c : name) name_ok = name_ok && c >= 0x20 && c != 0x7f && c != '"';
      if (!IsBareAddress(address) || !name_ok) {
        *error = "'" + std::string(item) + "' is not a usable mail address";
        for (char& c : *error) {
          if (static_cast<unsigned char>(c) < 0x20) c = ' ';
        }
        return std::nullopt;
      }
      out.emplace_back(item);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

std::string EnvelopeAddress(std::string_view item) {
  std::string_view name, address;
  SplitItem(item, &name, &address);
  return std::string(address);
}

std::string EncodeHeaderText(std::string_view text) {
  std::string clean;
  for (unsigned char c : text) clean += (c < 0x20 || c == 0x7f) ? ' ' : static_cast<char>(c);
  if (IsPlainHeaderText(clean)) return clean;
  // Encoded words of at most 45 bytes each, cut between UTF-8 characters.
  std::string out;
  std::size_t i = 0;
  while (i < clean.size()) {
    std::size_t n = std::min<std::size_t>(45, clean.size() - i);
    while (i + n < clean.size() && n > 1 &&
           (static_cast<unsigned char>(clean[i + n]) & 0xC0) == 0x80) {
      --n;
    }
    if (!out.empty()) out += std::string(kCrLf) + " ";
    out += "=?UTF-8?B?" + Base64(std::string_view(clean).substr(i, n)) + "?=";
    i += n;
  }
  return out;
}

std::string Base64Lines(std::string_view bytes) {
  const std::string b64 = Base64(bytes);
  std::string out;
  out.reserve(b64.size() + b64.size() / 76 * 2 + 2);
  for (std::size_t i = 0; i < b64.size(); i += 76) {
    out.append(b64, i, 76);
    out += kCrLf;
  }
  return out;
}

std::string SafeFileName(std::string_view name) {
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  std::string out;
  for (unsigned char c : name) {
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
        same = same && std::tolower(static_cast<unsigned char>(tail[i])) == ext[i];
      }
      if (same) return std::string(type);
    }
  }
  return "application/octet-stream";
}

std::string CurrentMailDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[64];
  // English day and month names whatever the locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const long offset = local.tm_gmtoff / 60;
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                kDays[local.tm_wday], local.tm_mday, kMonths[local.tm_mon], local.tm_year + 1900,
                local.tm_hour, local.tm_min, local.tm_sec, offset < 0 ? '-' : '+',
                std::labs(offset) / 60, std::labs(offset) % 60);
  return buf;
}

std::string RandomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  randombytes_buf(raw.data(), raw.size());
  std::string out(bytes * 2 + 1, '\0');
  sodium_bin2hex(out.data(), out.size(), reinterpret_cast<const unsigned char*>(raw.data()),
                 raw.size());
  out.pop_back();
  return out;
}

std::string RenderMessage(const MailMessage& mail, const RenderOptions& options) {
  std::string out;
  out += "Date: " + options.date + kCrLf;
  AddressHeader(&out, "From", {mail.from});
  AddressHeader(&out, "To", mail.to);
  AddressHeader(&out, "Cc", mail.cc);
  if (options.include_bcc) AddressHeader(&out, "Bcc", mail.bcc);
  out += "Subject: " + EncodeHeaderText(mail.subject) + kCrLf;
  out += "Message-ID: " + options.message_id + kCrLf;
  out += std::string("MIME-Version: 1.0") + kCrLf;
  out += std::string("X-Mailer: tarvo_excel_mail") + kCrLf;
  const std::string text_headers = std::string("Content-Type: text/plain; charset=UTF-8") + kCrLf +
                                   "Content-Transfer-Encoding: quoted-printable" + kCrLf;
  if (mail.attachments.empty()) {
    out += text_headers + kCrLf + QuotedPrintable(mail.body);
    return out;
  }
  const std::string dash = "--" + options.boundary;
  out += "Content-Type: multipart/mixed; boundary=\"" + options.boundary + "\"" + kCrLf + kCrLf;
  out += std::string("This is a multi-part message in MIME format.") + kCrLf;
  out += dash + kCrLf + text_headers + kCrLf + QuotedPrintable(mail.body);
  for (const Attachment& a : mail.attachments) {
    out += dash + kCrLf;
    AttachmentPart(&out, a);
  }
  out += dash + "--" + kCrLf;
  return out;
}

}  // namespace tarvo::mailer
