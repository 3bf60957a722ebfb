// Loading XML text for the SOAP client, with the well-formedness rules that
// pugixml leaves unchecked added on top of its parser (XML 1.0 and Namespaces
// in XML 1.0): exactly one root element and no text outside it, the XML
// declaration only at the very start, no document type declaration, entity
// references limited to the five predefined ones and valid character
// references, unique attribute names, and declared namespace prefixes.
//
// Documents are parsed without entity expansion; ElementText decodes the
// references of the text it returns.
#pragma once

#include <pugixml.hpp>

#include <string>
#include <string_view>

namespace tarvo::webservice {

// Parses `text` into `doc`. Returns true when it is well-formed; on false `doc`
// is left empty.
[[nodiscard]] bool LoadWellFormed(pugi::xml_document& doc, std::string_view text);

// As LoadWellFormed, parsing inside `text` without a copy: `text` is changed
// and must outlive the use of `doc`.
[[nodiscard]] bool LoadWellFormedInPlace(pugi::xml_document& doc, std::string& text);

// The text of all descendants of `element`, in document order, with entity and
// character references decoded.
std::string ElementText(pugi::xml_node element);

}  // namespace tarvo::webservice
