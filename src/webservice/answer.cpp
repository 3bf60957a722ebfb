// The answer is walked once, in document order, picking up the first element
// of each name the client reads.
#include "webservice/answer.h"

#include "webservice/xml_document.h"

#include <cstring>

namespace tarvo::webservice {

// Visits the nodes in preorder without recursion, remembers the first node for each of the three
// names, and copies their texts only after the walk, which ends early once all three are held.
Answer ReadAnswer(const pugi::xml_document& doc) {
  pugi::xml_node fault_code, fault_string, return_node;
  pugi::xml_node n = doc.first_child();
  while (n && !(fault_code && fault_string && return_node)) {
    if (n.type() == pugi::node_element) {
      const char* name = n.name();
      if (!return_node && std::strcmp(name, "return") == 0) {
        return_node = n;
      } else if (!fault_code && std::strcmp(name, "faultcode") == 0) {
        fault_code = n;
      } else if (!fault_string && std::strcmp(name, "faultstring") == 0) {
        fault_string = n;
      }
    }
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling()) n = n.parent();
    // The climb above stops at the nearest ancestor that has a following sibling; past the root n
    // is null, which ends the walk.
    if (n) n = n.next_sibling();
  }

  Answer answer;
  if (fault_code) answer.fault_code = ElementText(fault_code);
  if (fault_string) answer.fault_string = ElementText(fault_string);
  if (return_node) answer.return_text = ElementText(return_node);
  return answer;
}

}  // namespace tarvo::webservice
