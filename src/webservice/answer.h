// Reading a SOAP answer: the fault fields and the "return" text.
#pragma once

#include <pugixml.hpp>

#include <optional>
#include <string>

namespace tarvo::webservice {

struct Answer {
  std::string fault_code;                  // text of the first "faultcode" element, or empty
  std::string fault_string;                // text of the first "faultstring" element, or empty
  std::optional<std::string> return_text;  // first "return" element; nullopt: none
};

// Reads `doc` (a loaded answer). Elements are matched by their full name,
// first in document order.
Answer ReadAnswer(const pugi::xml_document& doc);

}  // namespace tarvo::webservice
