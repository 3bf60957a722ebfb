// Reading the endpoint list with pugixml.
#include "endpoints.h"

#include <pugixml.hpp>

namespace tarvo::mailer {

base::Result<std::vector<Endpoint>> ParseEndpointList(std::string_view xml,
                                                      std::vector<std::string>* skipped) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) {
    return base::Status::Corruption(std::string("the endpoint list is not XML: ") +
                                    parsed.description() + " at offset " +
                                    std::to_string(parsed.offset));
  }
  const pugi::xml_node data = doc.child("DATA");
  if (!data) return base::Status::Corruption("the endpoint list has no DATA element");
  std::vector<Endpoint> out;
  // Counts skipped rows too, so the number in a message is the element's place in the list,
  // starting at 1.
  int index = 0;
  for (const pugi::xml_node row : data.children("WSDLS")) {
    ++index;
    // A missing child gives an empty string, just as an empty element does, so the check below
    // covers both.
    Endpoint e{row.child("PK_NO").text().as_string(), row.child("CHAR").text().as_string(),
               row.child("WSDL").text().as_string()};
    // CHAR may be empty. When both keys are empty, only PK_NO is named.
    if (e.pk_no.empty() || e.wsdl.empty()) {
      skipped->push_back("endpoint " + std::to_string(index) + " of the list has no " +
                         (e.pk_no.empty() ? "PK_NO" : "WSDL") + "; skipped");
      continue;
    }
    out.push_back(std::move(e));
  }
  // A DATA element without WSDLS gives an empty list, not a failure.
  return out;
}

}  // namespace tarvo::mailer
