// The endpoint list that the report object's fGet_WSDL_CHAR answers:
//
//   <?xml version='1.0' encoding='utf-8' ?>
//   <DATA>
//   <WSDLS><PK_NO><![CDATA[7]]></PK_NO><CHAR><![CDATA[ENGLISH]]></CHAR>
//          <WSDL><![CDATA[http://…]]></WSDL></WSDLS>
//   </DATA>
#pragma once

#include "base/status.h"

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::mailer {

struct Endpoint {
  std::string pk_no;     // key of the endpoint in the local endpoint list
  std::string char_set;  // language of the endpoint
  std::string wsdl;      // URL of the report service
  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

// The endpoints in list order; a corruption failure when the text is not such
// a list. A WSDLS element without PK_NO or WSDL is skipped and named in
// *skipped (one line each).
base::Result<std::vector<Endpoint>> ParseEndpointList(std::string_view xml,
                                                      std::vector<std::string>* skipped);

}  // namespace tarvo::mailer
