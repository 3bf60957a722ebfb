// Strict XML loading on top of pugixml, and element text with references
// decoded. Traversals follow parent/sibling links instead of recursing, so a
// deeply nested answer cannot exhaust the stack.
#include "webservice/xml_document.h"

#include <cstdint>
#include <optional>

namespace tarvo::webservice {
namespace {

constexpr unsigned kParseFlags = pugi::parse_declaration | pugi::parse_doctype |
                                 pugi::parse_pi | pugi::parse_comments | pugi::parse_cdata |
                                 pugi::parse_eol | pugi::parse_ws_pcdata;

bool IsXmlChar(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Reads the reference starting at text[pos] == '&'. On success returns the
// code point it stands for and sets `end` just past the ';'.
std::optional<std::uint32_t> ReadReference(std::string_view text, std::size_t pos,
                                           std::size_t& end) {
  std::size_t semi = text.find(';', pos + 1);
  if (semi == std::string_view::npos || semi - pos > 40) return std::nullopt;
  std::string_view body = text.substr(pos + 1, semi - pos - 1);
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

// Character data of text or an attribute value: references well-formed, no raw
// control characters, no '<' (attributes), no "]]>" (text).
bool CheckCharacterData(std::string_view text, bool attribute) {
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '&') {
      std::size_t end = 0;
      if (!ReadReference(text, i, end)) return false;
      i = end;
      continue;
    }
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    if (attribute && c == '<') return false;
    if (!attribute && c == ']' && text.substr(i, 3) == "]]>") return false;
    ++i;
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
void AppendDecoded(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t amp = text.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(text.substr(i));
      return;
    }
    out.append(text.substr(i, amp - i));
    std::size_t end = amp + 1;
    if (auto c = ReadReference(text, amp, end)) {
      AppendUtf8(out, *c);
    } else {
      out += '&';
    }
    i = end;
  }
}

std::string_view PrefixOf(std::string_view qname) {
  std::size_t colon = qname.find(':');
  return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

// True when `prefix` is bound on `element` or one of its ancestors.
bool PrefixDeclared(pugi::xml_node element, std::string_view prefix) {
  if (prefix.empty() || prefix == "xml" || prefix == "xmlns") return true;
  for (pugi::xml_node n = element; n.type() == pugi::node_element; n = n.parent()) {
    for (pugi::xml_attribute a : n.attributes()) {
      std::string_view name = a.name();
      if (name.size() == prefix.size() + 6 && name.starts_with("xmlns:") &&
          name.substr(6) == prefix) {
        return true;
      }
    }
  }
  return false;
}

bool CheckElement(pugi::xml_node element) {
  if (!PrefixDeclared(element, PrefixOf(element.name()))) return false;
  for (pugi::xml_attribute a = element.first_attribute(); a; a = a.next_attribute()) {
    std::string_view name = a.name();
    if (!CheckCharacterData(a.value(), /*attribute=*/true)) return false;
    if (PrefixOf(name) != "xmlns" && !PrefixDeclared(element, PrefixOf(name))) return false;
    for (pugi::xml_attribute b = a.next_attribute(); b; b = b.next_attribute()) {
      if (name == b.name()) return false;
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

bool CheckTopLevel(const pugi::xml_document& doc, std::string_view text) {
  std::string_view rest = text.starts_with("\xEF\xBB\xBF") ? text.substr(3) : text;
  std::string_view prolog = rest, epilog = rest;
  if (!SkipMisc(prolog, /*from_end=*/false) || !SkipMisc(epilog, /*from_end=*/true)) {
    return false;
  }

  int elements = 0;
  bool first = true;
  for (pugi::xml_node n : doc.children()) {
    switch (n.type()) {
      case pugi::node_element: ++elements; break;
      case pugi::node_pcdata:
        if (!IsWhiteSpace(n.value())) return false;
        break;
      case pugi::node_declaration: {
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        if (!first || !text.starts_with("<?xml")) return false;
        break;
      }
      case pugi::node_comment:
      case pugi::node_pi: break;
      default: return false;  // document type, CDATA
    }
    first = false;
  }
  return elements == 1;
}

bool CheckTree(pugi::xml_node root) {
  pugi::xml_node n = root;
  while (n) {
    switch (n.type()) {
      case pugi::node_element:
        if (!CheckElement(n)) return false;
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
      continue;
    }
    while (n && n != root && !n.next_sibling()) n = n.parent();
    if (!n || n == root) break;
    n = n.next_sibling();
  }
  return true;
}

}  // namespace

bool LoadWellFormed(pugi::xml_document& doc, std::string_view text) {
  doc.reset();
  pugi::xml_parse_result parsed =
      doc.load_buffer(text.data(), text.size(), kParseFlags, pugi::encoding_utf8);
  bool ok = parsed && CheckTopLevel(doc, text);
  if (ok) {
    for (pugi::xml_node n : doc.children()) {
      if (n.type() == pugi::node_element && !CheckTree(n)) {
        ok = false;
        break;
      }
    }
  }
  if (!ok) doc.reset();
  return ok;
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
