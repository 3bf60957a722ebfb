// Envelope text of one call. The pieces are fixed by the service contract and
// joined without separators.
#include "webservice/envelope.h"

#include <cstdint>

namespace tarvo::webservice {
namespace {

constexpr std::string_view kHead =
    "<?xml version='1.0' encoding='utf-8' ?>"
    "<soap:Envelope"
    " xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/'"
    " xmlns:soapenc='http://schemas.xmlsoap.org/soap/encoding/'"
    " xmlns:tns='http://tarvo.invalid/zu_RPT_Excel.wsdl'"
    " xmlns:types='http://tarvo.invalid/zu_RPT_Excel.wsdl/encodedTypes'"
    " xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance'"
    " xmlns:xsd='http://www.w3.org/2001/XMLSchema'>"
    "<soap:Body soap:encodingStyle='http://schemas.xmlsoap.org/soap/encoding/'>";
constexpr std::string_view kTail = "</soap:Body></soap:Envelope>";

void AppendElement(std::string& out, std::string_view name, std::string_view value,
                   Escaping escaping) {
  out += '<';
  out += name;
  out += " xsi:type='xsd:string'>";
  if (escaping == Escaping::kEsc) {
    AppendEscaped(out, value);
  } else {
    out += value;
  }
  out += "</";
  out += name;
  out += '>';
}

// Bytes that keep a value from being plain character data: control characters
// other than tab, line feed and carriage return (NUL included) are never
// allowed; '<', '&' and ']' (which could start "]]>") only where escaping
// replaces or defuses them.
enum ByteKind : std::uint8_t { kPlain, kMarkup, kControl };

struct ByteKinds {
  ByteKind kind[256] = {};
  constexpr ByteKinds() {
    for (int c = 0; c < 0x20; ++c) {
      kind[c] = (c == '\t' || c == '\n' || c == '\r') ? kPlain : kControl;
    }
    kind[static_cast<unsigned char>('<')] = kMarkup;
    kind[static_cast<unsigned char>('&')] = kMarkup;
    kind[static_cast<unsigned char>(']')] = kMarkup;
  }
};
constexpr ByteKinds kByteKinds;

bool Plain(std::string_view value, Escaping escaping) {
  const ByteKind worst = escaping == Escaping::kEsc ? kControl : kMarkup;
  for (char c : value) {
    if (kByteKinds.kind[static_cast<unsigned char>(c)] >= worst) return false;
  }
  return true;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
  // One pass gives the same text as replacing '&' first and then the others:
  // the entities written here are never looked at again. Runs without a
  // character to replace are copied whole.
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::string_view entity;
    switch (text[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      default:
        continue;
    }
    out.append(text.data() + start, i - start);
    out += entity;
    start = i + 1;
  }
  out.append(text.data() + start, text.size() - start);
}

std::string BuildEnvelope(const Operation& op, std::span<const std::string_view> values,
                          std::string_view password) {
  std::size_t size = kHead.size() + kTail.size() + 2 * op.element.size() + 96;
  for (std::string_view v : values) size += v.size() + 64;
  std::string out;
  out.reserve(size + password.size() + 128);

  out += kHead;
  out += "<q1:";
  out += op.element;
  out += " xmlns:q1='MyWebService'>";
  if (op.credentials != Credentials::kNone) {
    std::string_view user = op.credentials == Credentials::kUserCode ? "sUser_Code" : "sUser_NO";
    AppendElement(out, user, "1", Escaping::kRaw);
    // Escaped so that any password reaches the service as it is.
    AppendElement(out, "sPassword", password, Escaping::kEsc);
  }
  for (std::size_t i = 0; i < op.argument_count && i < values.size(); ++i) {
    AppendElement(out, op.arguments[i].element, values[i], op.arguments[i].escaping);
  }
  out += "</q1:";
  out += op.element;
  out += '>';
  out += kTail;
  return out;
}

bool WellFormedByConstruction(const Operation& op, std::span<const std::string_view> values,
                              std::string_view password) {
  if (op.credentials != Credentials::kNone && !Plain(password, Escaping::kEsc)) return false;
  for (std::size_t i = 0; i < op.argument_count && i < values.size(); ++i) {
    if (!Plain(values[i], op.arguments[i].escaping)) return false;
  }
  return true;
}

}  // namespace tarvo::webservice
