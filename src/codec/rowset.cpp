// The row-set reader: the XML of a decoded payload in a pugixml document,
// walked the way every caller of the report service reads its answers.

#include "codec/rowset.h"

#include <string>
#include <utility>

namespace tarvo::codec {
namespace {

// Appends all text below node, in document order. Iterative, so a column
// nested arbitrarily deep cannot exhaust the stack.
void AppendText(pugi::xml_node node, std::string& out) {
  pugi::xml_node n = node.first_child();
  while (n) {
    const pugi::xml_node_type type = n.type();
    if (type == pugi::node_pcdata || type == pugi::node_cdata) out.append(n.value());
    if (type == pugi::node_element && n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (!n.next_sibling()) {
      n = n.parent();
      if (n == node) return;
    }
    n = n.next_sibling();
  }
}

}  // namespace

std::optional<std::string> Row::Column(std::string_view name) const {
  const pugi::xml_node column = node_.child(std::string(name).c_str());
  if (!column) return std::nullopt;
  // The common case, a column holding one piece of text, needs no walk.
  const pugi::xml_node first = column.first_child();
  if (!first) return std::string();
  if (!first.next_sibling() && first.type() != pugi::node_element) {
    const pugi::xml_node_type type = first.type();
    if (type == pugi::node_pcdata || type == pugi::node_cdata) return std::string(first.value());
  }
  std::string text;
  AppendText(column, text);
  return text;
}

std::optional<Row> Row::Next() const {
  for (pugi::xml_node n = node_.next_sibling(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) return Row(n);
  }
  return std::nullopt;
}

bool RowSetReader::Load(std::string_view xml) {
  text_.clear();
  return Check(doc_.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8));
}

bool RowSetReader::Adopt(std::string xml) {
  text_ = std::move(xml);
  return Check(doc_.load_buffer_inplace(text_.data(), text_.size(), pugi::parse_default,
                                        pugi::encoding_utf8));
}

bool RowSetReader::Check(const pugi::xml_parse_result& result) {
  // pugixml accepts several top-level elements; a well-formed document has one.
  int elements = 0;
  if (result) {
    for (pugi::xml_node n = doc_.first_child(); n; n = n.next_sibling()) {
      elements += n.type() == pugi::node_element;
    }
  }
  if (!result || elements != 1) {
    // pugixml keeps what it parsed before the error; a failed load holds nothing.
    doc_.reset();
    text_.clear();
    text_.shrink_to_fit();
    return false;
  }
  return true;
}

std::optional<Row> RowSetReader::FirstRow() const {
  const pugi::xml_node rowset = doc_.child("rowset");
  if (!rowset) return std::nullopt;
  // "rowset//row": the first "row" element anywhere below the document element.
  const pugi::xml_node row = rowset.find_node([](pugi::xml_node n) {
    return n.type() == pugi::node_element && std::string_view(n.name()) == "row";
  });
  if (!row) return std::nullopt;
  return Row(row);
}

}  // namespace tarvo::codec
