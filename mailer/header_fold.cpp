// Re-cutting long encoded words and folding header values.
#include "header_fold.h"

#include "charset.h"

#include <glib.h>

#include <optional>
#include <vector>

namespace tarvo::mailer {
namespace {

constexpr std::size_t kMaxWord = 75;
constexpr std::size_t kMaxLine = 78;

std::string Base64(std::string_view bytes) {
  gchar* b = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = b;
  g_free(b);
  return out;
}

// The octets of an encoded word's text (B or Q); nullopt when malformed.
std::optional<std::string> DecodeWordText(char encoding, std::string_view text) {
  if (encoding == 'b' || encoding == 'B') {
    std::string t(text);
    gsize n = 0;
    guchar* d = g_base64_decode(t.c_str(), &n);
    std::string out(reinterpret_cast<char*>(d), n);
    g_free(d);
    return out;
  }
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      out += ' ';
    } else if (text[i] == '=' && i + 2 < text.size() && g_ascii_isxdigit(text[i + 1]) &&
               g_ascii_isxdigit(text[i + 2])) {
      out += static_cast<char>(g_ascii_xdigit_value(text[i + 1]) * 16 +
                               g_ascii_xdigit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// An encoded word as several of at most kMaxWord characters (the first at
// most first_max), separated by blanks; the word unchanged when it cannot be
// read.
std::string SplitWord(std::string_view word, std::size_t first_max) {
  // =?charset?E?text?=
  const auto q1 = word.find('?', 2);
  if (q1 == std::string_view::npos || q1 + 3 >= word.size() || word[q1 + 2] != '?') {
    return std::string(word);
  }
  std::string charset(word.substr(2, q1 - 2));
  const auto star = charset.find('*');  // RFC 2231 language
  if (star != std::string::npos) charset.resize(star);
  const auto octets = DecodeWordText(word[q1 + 1], word.substr(q1 + 3, word.size() - q1 - 5));
  if (!octets) return std::string(word);
  const auto utf8 = ConvertCharset(*octets, "UTF-8", charset);
  if (!utf8 || !g_utf8_validate(utf8->data(), utf8->size(), nullptr)) return std::string(word);
  const std::size_t overhead = 2 + charset.size() + 3 + 2;  // =? cs ?B? ?=
  std::string out;
  std::string chunk;  // UTF-8 text of the word being built
  std::string encoded;
  auto emit = [&] {
    if (!out.empty()) out += ' ';
    out += "=?" + charset + "?B?" + encoded + "?=";
    chunk.clear();
    encoded.clear();
  };
  const char* p = utf8->data();
  const char* end = p + utf8->size();
  while (p < end) {
    const char* next = g_utf8_next_char(p);
    const std::string candidate = chunk + std::string(p, next);
    const auto bytes = ConvertCharset(candidate, charset, "UTF-8");
    if (!bytes) return std::string(word);
    const std::string b64 = Base64(*bytes);
    if (overhead + b64.size() > (out.empty() ? first_max : kMaxWord) && !chunk.empty()) {
      emit();
      continue;  // the character starts the next word
    }
    chunk = candidate;
    encoded = b64;
    p = next;
  }
  if (!chunk.empty()) emit();
  return out;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string RefoldHeader(std::string_view name, std::string_view raw) {
  // Unfold: line breaks before blanks go; the final one is put back at the end.
  std::string value;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') continue;
    if (raw[i] == '\n') continue;
    value += raw[i];
  }
  // Re-cut long encoded words (they start after a blank, a quote or the start).
  std::string cut;
  for (std::size_t i = 0; i < value.size();) {
    if (value.compare(i, 2, "=?") == 0 && (i == 0 || IsBlank(value[i - 1]) || value[i - 1] == '"')) {
      std::size_t end = value.find("?=", i + 2);
      // skip the charset and encoding marks, which hold no "?="
      const auto q1 = value.find('?', i + 2);
      if (q1 != std::string::npos && q1 + 2 < value.size()) end = value.find("?=", q1 + 3);
      if (end != std::string::npos) {
        const std::string_view word(value.data() + i, end + 2 - i);
        // A word that opens a quoted value (name="...) shares its line with
        // the parameter's name, which cannot be folded away.
        const std::size_t first_max = i > 0 && value[i - 1] == '"' ? kMaxLine - 10 : kMaxWord;
        cut += word.size() > first_max ? SplitWord(word, first_max) : std::string(word);
        i = end + 2;
        continue;
      }
    }
    cut += value[i++];
  }
  // Fold before blanks.
  std::string out;
  std::size_t line = name.size() + 1;  // "Name:"
  std::size_t i = 0;
  while (i < cut.size()) {
    // The next piece: blanks, then the text up to the following blank.
    std::size_t j = i;
    while (j < cut.size() && IsBlank(cut[j])) ++j;
    while (j < cut.size() && !IsBlank(cut[j])) ++j;
    const std::size_t len = j - i;
    if (line + len > kMaxLine && line > 1 && IsBlank(cut[i]) && out.size() > 0) {
      out += '\n';
      line = 0;
    }
    out.append(cut, i, len);
    line += len;
    i = j;
  }
  out += '\n';
  return out;
}

}  // namespace tarvo::mailer
