// Zipped row-set payloads: the service's Base64 text of a zlib stream of
// UTF-16LE row-set XML, and back.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::codec {

// Payload text to row-set XML (UTF-8). Empty input gives "" and logs nothing.
// Any failure gives "" and one log line: "Unzip Error" for bytes that are not
// a zlib stream or that inflate beyond the bound, the failure's description
// otherwise (e.g. text that is not Base64). Never throws.
std::string fUnZip_Rst(const std::string& sZip);

// The inverse, for the report service and tests: UTF-8 XML -> UTF-16LE ->
// zlib stream -> Base64 with CR LF after every 76 characters.
std::string EncodeRowSetPayload(std::string_view xml_utf8);

}  // namespace tarvo::codec
