// Strict XML loading on top of pugixml, and element text with references
// decoded. Traversals follow parent/sibling links instead of recursing, so a
// deeply nested answer cannot exhaust the stack.
#include "webservice/xml_document.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace tarvo::webservice {
namespace {

constexpr unsigned kParseFlags = pugi::parse_declaration | pugi::parse_doctype |
                                 pugi::parse_pi | pugi::parse_comments | pugi::parse_cdata |
                                 pugi::parse_eol | pugi::parse_ws_pcdata;

bool IsXmlChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Reads the reference starting at `amp` (pointing at '&') in NUL-terminated
// text. On success returns the code point it stands for and sets `end` just
// past the ';'.
std::optional<std::uint32_t> ReadReference(const char* amp, const char*& end) {
  constexpr std::size_t kLongest = 40;
  const char* semi = amp + 1;
  while (*semi != ';') {
    if (*semi == '\0' || semi - amp > static_cast<std::ptrdiff_t>(kLongest)) return std::nullopt;
    ++semi;
  }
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

// Bytes that need a closer look in character data: the terminating NUL, '&',
// '<', ']' and the control characters other than tab, line feed and carriage
// return.
struct SpecialBytes {
  bool table[256] = {};
  constexpr SpecialBytes() {
    for (int c = 0; c < 0x20; ++c) table[c] = c != '\t' && c != '\n' && c != '\r';
    table[0] = true;  // end of the text
    table[static_cast<unsigned char>('&')] = true;
    table[static_cast<unsigned char>('<')] = true;
    table[static_cast<unsigned char>(']')] = true;
  }
};
constexpr SpecialBytes kSpecial;

// Character data of text or an attribute value (NUL-terminated, as pugixml
// keeps it): references well-formed, no raw control characters, no '<'
// (attributes), no "]]>" (text).
bool CheckCharacterData(const char* p, bool attribute) {
  for (;;) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!kSpecial.table[c]) {
      ++p;
      continue;
    }
    switch (c) {
      case '\0': return true;
      case '&': {
        const char* end = nullptr;
        if (!ReadReference(p, end)) return false;
        p = end;
        continue;
      }
      case '<':
        if (attribute) return false;
        break;
      case ']':
        if (!attribute && p[1] == ']' && p[2] == '>') return false;
        break;
      default: return false;  // control character
    }
    ++p;
  }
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
void AppendDecoded(std::string& out, const char* p) {
  for (;;) {
    const char* amp = std::strchr(p, '&');
    if (amp == nullptr) {
      out.append(p);
      return;
    }
    out.append(p, static_cast<std::size_t>(amp - p));
    const char* end = amp + 1;
    if (auto c = ReadReference(amp, end)) {
      AppendUtf8(out, *c);
    } else {
      out += '&';
    }
    p = end;
  }
}

std::string_view PrefixOf(const char* qname) {
  const char* colon = std::strchr(qname, ':');
  return colon == nullptr ? std::string_view()
                          : std::string_view(qname, static_cast<std::size_t>(colon - qname));
}

// Namespace prefixes declared on the open elements of a walk, innermost last.
// The last prefix found is remembered until the bindings change, since one
// prefix (xsi, soap) is usually asked for again and again.
class PrefixScope {
 public:
  PrefixScope() { bound_.reserve(16); }

  // Enters `element` at `depth`: drops the declarations of elements that are
  // no longer open and adds those of `element`.
  void Enter(pugi::xml_node element, int depth) {
    while (!bound_.empty() && bound_.back().second >= depth) {
      bound_.pop_back();
      last_found_ = {};
    }
    for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
      const char* name = a.name();
      if (std::strncmp(name, "xmlns:", 6) == 0 && name[6] != '\0') {
        bound_.emplace_back(std::string_view(name + 6), depth);
      }
    }
  }
  bool Declared(std::string_view prefix) {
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

 private:
  std::vector<std::pair<std::string_view, int>> bound_;
  std::string_view last_found_;
};

bool CheckElement(pugi::xml_node element, PrefixScope& scope) {
  if (!scope.Declared(PrefixOf(element.name()))) return false;
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    const char* name = a.name();
    if (!CheckCharacterData(a.value(), /*attribute=*/true)) return false;
    if (!scope.Declared(PrefixOf(name))) return false;
    for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute()) {
      if (std::strcmp(name, b.name()) == 0) return false;
    }
  }
  return true;
}

bool IsWhiteSpace(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// pugixml drops character data outside the root element without a word, so
// the prolog and the epilog are checked on the raw text: only white space,
// comments and processing instructions may stand there (the declaration and
// the root itself are checked on the tree).
bool SkipMisc(std::string_view& text, bool from_end) {
  for (;;) {
    if (from_end) {
      std::size_t last = text.find_last_not_of(" \t\r\n");
      text = last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
      std::size_t open = std::string_view::npos;
      if (text.ends_with("-->")) {
        open = text.rfind("<!--");
      } else if (text.ends_with("?>")) {
        open = text.rfind("<?");
      } else {
        return text.ends_with('>');
      }
      if (open == std::string_view::npos) return false;
      text = text.substr(0, open);
    } else {
      std::size_t first = text.find_first_not_of(" \t\r\n");
      text = first == std::string_view::npos ? std::string_view() : text.substr(first);
      std::size_t close = std::string_view::npos;
      if (text.starts_with("<!--")) {
        close = text.find("-->");
        if (close != std::string_view::npos) close += 3;
      } else if (text.starts_with("<?")) {
        close = text.find("?>");
        if (close != std::string_view::npos) close += 2;
      } else {
        return text.starts_with('<');
      }
      if (close == std::string_view::npos) return false;
      text = text.substr(close);
    }
  }
}

// What the raw text must show around the root element; run before parsing,
// since an in-place parse changes the text.
struct RawShape {
  bool misc_only_around_root = false;  // and no NUL byte, which pugixml would end text at
  bool starts_with_declaration = false;
};

RawShape ReadRawShape(std::string_view text) {
  std::string_view rest = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
  std::string_view prolog = rest, epilog = rest;
  RawShape shape;
  shape.misc_only_around_root = text.find('\0') == std::string_view::npos &&
                                SkipMisc(prolog, /*from_end=*/false) &&
                                SkipMisc(epilog, /*from_end=*/true);
  shape.starts_with_declaration = rest.starts_with("<?xml");
  return shape;
}

bool CheckTopLevel(const pugi::xml_document& doc, const RawShape& shape) {
  if (!shape.misc_only_around_root) return false;
  int elements = 0;
  bool first = true;
  for (pugi::xml_node n : doc.children()) {
    switch (n.type()) {
      case pugi::node_element: ++elements; break;
      case pugi::node_pcdata:
        if (!IsWhiteSpace(n.value())) return false;
        break;
      case pugi::node_declaration:
        if (!first || !shape.starts_with_declaration) return false;
        break;
      case pugi::node_comment:
      case pugi::node_pi: break;
      default: return false;  // document type, CDATA
    }
    first = false;
  }
  return elements == 1;
}

bool CheckTree(pugi::xml_node root) {
  PrefixScope scope;
  pugi::xml_node n = root;
  int depth = 0;
  while (n) {
    switch (n.type()) {
      case pugi::node_element:
        scope.Enter(n, depth);
        if (!CheckElement(n, scope)) return false;
        break;
      case pugi::node_pcdata:
        if (!CheckCharacterData(n.value(), /*attribute=*/false)) return false;
        break;
      case pugi::node_declaration:
      case pugi::node_doctype: return false;
      default: break;
    }
    if (n.first_child()) {
      n = n.first_child();
      ++depth;
      continue;
    }
    while (n && n != root && !n.next_sibling()) {
      n = n.parent();
      --depth;
    }
    if (!n || n == root) break;
    n = n.next_sibling();
  }
  return true;
}

bool CheckDocument(pugi::xml_document& doc, bool parsed, const RawShape& shape) {
  bool ok = parsed && CheckTopLevel(doc, shape);
  for (pugi::xml_node n = doc.first_child(); ok && n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) ok = CheckTree(n);
  }
  if (!ok) doc.reset();
  return ok;
}

}  // namespace

bool LoadWellFormed(pugi::xml_document& doc, std::string_view text) {
  doc.reset();
  const RawShape shape = ReadRawShape(text);
  const bool parsed =
      doc.load_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_utf8);
  return CheckDocument(doc, parsed, shape);
}

bool LoadWellFormedInPlace(pugi::xml_document& doc, std::string& text) {
  doc.reset();
  const RawShape shape = ReadRawShape(text);
  const bool parsed =
      doc.load_buffer_inplace(text.data(), text.size(), kParseFlags, pugi::encoding_utf8);
  return CheckDocument(doc, parsed, shape);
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
