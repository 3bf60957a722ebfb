// The row-set reading that the row-set readers replaced, kept for the tests
// as their reference: the XML in a pugixml document (parsed in place with the
// default options), the first "rowset//row" element, its following sibling
// elements, and a column's value as all text below the first child element
// of that name. Header-only; for tests.
#pragma once

#include <pugixml.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::testing {

class DocumentRowSet {
 public:
  // False when the text is not well formed or has other than one element at
  // the top.
  bool Load(std::string xml) {
    text_ = std::move(xml);
    const auto result = doc_.load_buffer_inplace(text_.data(), text_.size(), pugi::parse_default,
                                                 pugi::encoding_utf8);
    int elements = 0;
    for (pugi::xml_node n = doc_.first_child(); n; n = n.next_sibling()) {
      elements += n.type() == pugi::node_element;
    }
    return result && elements == 1;
  }
  pugi::xml_node FirstRow() const {
    return doc_.child("rowset").find_node([](pugi::xml_node n) {
      return n.type() == pugi::node_element && std::string_view(n.name()) == "row";
    });
  }
  static pugi::xml_node Next(pugi::xml_node row) {
    for (pugi::xml_node n = row.next_sibling(); n; n = n.next_sibling()) {
      if (n.type() == pugi::node_element) return n;
    }
    return {};
  }
  static std::optional<std::string> Column(pugi::xml_node row, std::string_view name) {
    const pugi::xml_node column = row.child(std::string(name).c_str());
    if (!column) return std::nullopt;
    std::string text;
    for (pugi::xml_node n = column.first_child(); n;) {
      if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) text += n.value();
      if (n.type() == pugi::node_element && n.first_child()) {
        n = n.first_child();
        continue;
      }
      while (!n.next_sibling()) {
        n = n.parent();
        if (n == column) return text;
      }
      n = n.next_sibling();
    }
    return text;
  }

 private:
  pugi::xml_document doc_;
  std::string text_;
};

}  // namespace tarvo::testing
