// Strict XML loading on top of pugixml, and element text with references
// decoded.
//
// pugixml checks the structure (tags, nesting, attribute syntax); the rules it
// leaves out are checked in one pass over the raw text, which pugixml has
// already found to be structurally sound. Both the pass and the text reading
// are loops without recursion, so a deeply nested answer cannot exhaust the
// stack.
#include "webservice/xml_document.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::webservice {
namespace {

constexpr unsigned kParseFlags = pugi::parse_declaration | pugi::parse_doctype | pugi::parse_pi |
                                 pugi::parse_comments | pugi::parse_cdata | pugi::parse_eol |
                                 pugi::parse_ws_pcdata;

bool IsXmlChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads the reference that starts at `amp` (pointing at '&') and ends before
// `limit`. On success returns the code point it stands for and sets `end` just
// past the ';'.
std::optional<std::uint32_t> ReadReference(const char* amp, const char* limit, const char*& end) {
  constexpr std::ptrdiff_t kLongest = 40;
  const char* semi = amp + 1;
  while (semi < limit && *semi != ';') {
    if (semi - amp > kLongest) return std::nullopt;
    ++semi;
  }
  if (semi >= limit) return std::nullopt;
  std::string_view body(amp + 1, static_cast<std::size_t>(semi - amp - 1));
  end = semi + 1;
  if (body == "amp") return '&';
  if (body == "lt") return '<';
  if (body == "gt") return '>';
  if (body == "quot") return '"';
  if (body == "apos") return '\'';
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  int base = 10;
  std::string_view digits = body.substr(1);
  if (digits[0] == 'x') {
    base = 16;
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * base + d;
    if (value > 0x10FFFF) return std::nullopt;
  }
  if (!IsXmlChar(value)) return std::nullopt;
  return value;
}

// Bytes that need a closer look in character data: NUL, '&', '<', ']' and the
// control characters other than tab, line feed and carriage return.
struct NoticedBytes {
  bool table[256] = {};
  constexpr NoticedBytes() {
    for (int c = 0; c < 0x20; ++c) table[c] = c != '\t' && c != '\n' && c != '\r';
    table[static_cast<unsigned char>('&')] = true;
    table[static_cast<unsigned char>('<')] = true;
    table[static_cast<unsigned char>(']')] = true;
  }
};
constexpr NoticedBytes kNoticed;

// Character data of text or an attribute value: references well-formed, no
// control characters, no '<' (attribute values), no "]]>" (text).
bool CheckCharacterData(std::string_view data, bool attribute) {
  const char* p = data.data();
  const char* const limit = p + data.size();
  while (p < limit) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!kNoticed.table[c]) {
      ++p;
      continue;
    }
    switch (c) {
      case '&': {
        const char* end = nullptr;
        if (!ReadReference(p, limit, end)) return false;
        p = end;
        continue;
      }
      case '<':
        if (attribute) return false;
        break;
      case ']':
        if (!attribute && limit - p >= 3 && p[1] == ']' && p[2] == '>') return false;
        break;
      default:
        return false;  // control character
    }
    ++p;
  }
  return true;
}

void AppendUtf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Appends character data that passed CheckCharacterData, references decoded.
void AppendDecoded(std::string& out, std::string_view data) {
  const char* p = data.data();
  const char* const limit = p + data.size();
  while (p < limit) {
    const char* amp = static_cast<const char*>(std::memchr(p, '&', limit - p));
    if (amp == nullptr) {
      out.append(p, limit);
      return;
    }
    out.append(p, amp);
    const char* end = amp + 1;
    if (auto c = ReadReference(amp, limit, end)) {
      AppendUtf8(out, *c);
    } else {
      out += '&';
    }
    p = end;
  }
}

std::string_view PrefixOf(std::string_view qname) {
  std::size_t colon = qname.find(':');
  return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

// A name with a colon is a prefix and a local part, both non-empty, with no
// second colon.
bool ValidQName(std::string_view qname) {
  const std::size_t colon = qname.find(':');
  if (colon == std::string_view::npos) return true;
  return colon != 0 && colon + 1 < qname.size() &&
         qname.find(':', colon + 1) == std::string_view::npos;
}

// The rules pugixml leaves out, checked over the raw text of a document that
// pugixml has parsed. Run may be called again; the vectors keep their capacity.
class MarkupCheck {
 public:
  MarkupCheck() {
    bound_.reserve(16);
    attributes_.reserve(16);
  }
  bool Run(std::string_view text);

 private:
  struct Attribute {
    std::string_view name;
    std::string_view value;
  };

  bool StartTag(std::string_view text, std::size_t& i, int depth, bool& empty);
  bool Declared(std::string_view prefix);

  std::vector<std::pair<std::string_view, int>> bound_;  // prefix, depth of its element
  std::vector<Attribute> attributes_;
  std::string_view last_found_;
};

bool MarkupCheck::Run(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return false;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  bound_.clear();
  attributes_.clear();
  // A document with very many declarations does not keep its memory here.
  constexpr std::size_t kKeptCapacity = 1024;
  if (bound_.capacity() > kKeptCapacity) bound_.shrink_to_fit();
  if (attributes_.capacity() > kKeptCapacity) attributes_.shrink_to_fit();
  last_found_ = {};
  int depth = 0;
  int roots = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (text[i] != '<') {
      std::size_t end = text.find('<', i);
      if (end == std::string_view::npos) end = n;
      std::string_view data = text.substr(i, end - i);
      if (depth == 0) {
        for (char c : data) {
          if (!IsSpace(c)) return false;  // text outside the root element
        }
      } else if (!CheckCharacterData(data, /*attribute=*/false)) {
        return false;
      }
      i = end;
      continue;
    }
    std::string_view rest = text.substr(i);
    std::size_t close;
    if (rest.starts_with("<!--")) {
      close = text.find("-->", i + 4);
      if (close == std::string_view::npos) return false;
      // "--" may only close a comment, and not after a third '-'.
      const std::string_view body = text.substr(i + 4, close - i - 4);
      if (body.find("--") != std::string_view::npos || body.ends_with('-')) return false;
      i = close + 3;
    } else if (rest.starts_with("<![CDATA[")) {
      close = text.find("]]>", i + 9);
      if (depth == 0 || close == std::string_view::npos) return false;
      i = close + 3;
    } else if (rest.starts_with("<!")) {
      return false;  // document type declaration
    } else if (rest.starts_with("<?")) {
      close = text.find("?>", i + 2);
      if (close == std::string_view::npos) return false;
      std::size_t target_end = i + 2;
      while (target_end < close && !IsSpace(text[target_end])) ++target_end;
      // The XML declaration stands only at the very start and names the
      // version first.
      if (text.substr(i + 2, target_end - i - 2) == "xml") {
        if (i != 0) return false;
        std::size_t p = target_end;
        while (p < close && IsSpace(text[p])) ++p;
        if (p == target_end || text.substr(p, 7) != "version") return false;
      }
      i = close + 2;
    } else if (rest.starts_with("</")) {
      close = text.find('>', i);
      if (close == std::string_view::npos || depth == 0) return false;
      --depth;
      i = close + 1;
    } else {
      if (depth == 0 && ++roots > 1) return false;
      bool empty = false;
      if (!StartTag(text, i, depth, empty)) return false;
      if (!empty) ++depth;
    }
  }
  return roots == 1 && depth == 0;
}

// Reads the start tag at text[i] == '<' and moves `i` past it.
bool MarkupCheck::StartTag(std::string_view text, std::size_t& i, int depth, bool& empty) {
  const std::size_t n = text.size();
  std::size_t p = i + 1;
  const std::size_t name_start = p;
  while (p < n && !IsSpace(text[p]) && text[p] != '/' && text[p] != '>') ++p;
  const std::string_view name = text.substr(name_start, p - name_start);
  attributes_.clear();
  for (;;) {
    while (p < n && IsSpace(text[p])) ++p;
    if (p >= n) return false;
    if (text[p] == '>') {
      ++p;
      break;
    }
    if (text[p] == '/') {
      if (p + 1 >= n || text[p + 1] != '>') return false;
      empty = true;
      p += 2;
      break;
    }
    const std::size_t attr_start = p;
    while (p < n && !IsSpace(text[p]) && text[p] != '=') ++p;
    std::string_view attr = text.substr(attr_start, p - attr_start);
    while (p < n && IsSpace(text[p])) ++p;
    if (p >= n || text[p] != '=') return false;
    ++p;
    while (p < n && IsSpace(text[p])) ++p;
    if (p >= n || (text[p] != '"' && text[p] != '\'')) return false;
    const char quote = text[p++];
    const std::size_t value_end = text.find(quote, p);
    if (value_end == std::string_view::npos) return false;
    std::string_view value = text.substr(p, value_end - p);
    if (!CheckCharacterData(value, /*attribute=*/true)) return false;
    for (const Attribute& a : attributes_) {
      if (a.name == attr) return false;  // the same attribute twice
    }
    attributes_.push_back({attr, value});
    p = value_end + 1;
  }
  i = p;

  // Declarations of elements that are closed by now go; this element's come.
  while (!bound_.empty() && bound_.back().second >= depth) {
    bound_.pop_back();
    last_found_ = {};
  }
  for (const Attribute& a : attributes_) {
    if (!ValidQName(a.name)) return false;
    if (a.name.starts_with("xmlns:")) {
      // A prefix cannot be bound to the empty name.
      if (a.value.empty()) return false;
      bound_.emplace_back(a.name.substr(6), depth);
    }
  }
  if (!ValidQName(name) || !Declared(PrefixOf(name))) return false;
  for (const Attribute& a : attributes_) {
    if (!Declared(PrefixOf(a.name))) return false;
  }
  return true;
}

// True when `prefix` is bound on an open element. The last prefix found is
// remembered until the bindings change, since one prefix (xsi, soap) is usually
// asked for again and again.
bool MarkupCheck::Declared(std::string_view prefix) {
  if (prefix.empty() || prefix == last_found_ || prefix == "xml" || prefix == "xmlns") {
    return true;
  }
  for (auto it = bound_.rbegin(); it != bound_.rend(); ++it) {
    if (it->first == prefix) {
      last_found_ = it->first;
      return true;
    }
  }
  return false;
}

// One check object per thread, so its vectors are allocated once.
MarkupCheck& ThreadMarkupCheck() {
  thread_local MarkupCheck check;
  return check;
}

bool Check(pugi::xml_document& doc, bool parsed, bool markup_ok) {
  const bool ok = parsed && markup_ok;
  if (!ok) doc.reset();
  return ok;
}

}  // namespace

bool LoadWellFormed(pugi::xml_document& doc, std::string_view text) {
  doc.reset();
  const bool parsed = doc.load_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_utf8);
  return Check(doc, parsed, parsed && ThreadMarkupCheck().Run(text));
}

bool LoadWellFormedInPlace(pugi::xml_document& doc, std::string& text) {
  doc.reset();
  // The in-place parse changes the text, so the raw pass runs first.
  const bool markup_ok = ThreadMarkupCheck().Run(text);
  const bool parsed = markup_ok && doc.load_buffer_inplace(text.data(), text.size(), kParseFlags,
                                                           pugi::encoding_utf8);
  return Check(doc, parsed, markup_ok);
}

std::string ElementText(pugi::xml_node element) {
  std::string out;
  pugi::xml_node n = element.first_child();
  while (n) {
    if (n.type() == pugi::node_pcdata) {
      AppendDecoded(out, n.value());
    } else if (n.type() == pugi::node_cdata) {
      out += n.value();
    }
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && n != element && !n.next_sibling()) n = n.parent();
    if (!n || n == element) break;
    n = n.next_sibling();
  }
  return out;
}

}  // namespace tarvo::webservice
