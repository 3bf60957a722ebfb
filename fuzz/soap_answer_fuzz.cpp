// Fuzz target for the SOAP client's answer parsing: the well-formedness checks
// on top of pugixml (copying and in-place), then the reading of the fault and
// return fields. A refused document must be left empty; the in-place parse
// must agree with the copying one.
#include "webservice/answer.h"
#include "webservice/xml_document.h"

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  pugi::xml_document doc;
  const bool ok = tarvo::webservice::LoadWellFormed(doc, text);
  if (!ok && doc.first_child()) std::abort();

  std::string copy(text);
  pugi::xml_document in_place;
  if (tarvo::webservice::LoadWellFormedInPlace(in_place, copy) != ok) std::abort();

  if (ok) {
    const tarvo::webservice::Answer answer = tarvo::webservice::ReadAnswer(doc);
    (void)answer;
    (void)tarvo::webservice::ElementText(doc.document_element());
  }
  return 0;
}
