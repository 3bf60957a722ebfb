// Fuzz target for the payload decoders: the Base64 decoder (its bulk paths and
// the exact rules), fUnZip_Rst and the row-set reader on its result. Any
// input must decode without reading or writing out of bounds, and the Base64
// output must fit the size the decoder promises.

#include "codec/base64_codec.h"
#include "codec/byte_buffer.h"
#include "codec/payload.h"
#include "codec/rowset.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);

  // An exact-size allocation, so the sanitizer sees any write past the promise.
  const std::size_t capacity = tarvo::codec::Base64DecodeCapacity(text.size());
  auto* out = static_cast<std::uint8_t*>(std::malloc(capacity));
  const auto n = tarvo::codec::DecodeBase64Into(text, out);
  if (n && *n >= capacity) std::abort();
  std::free(out);

  const std::string xml = tarvo::codec::fUnZip_Rst(text);
  tarvo::codec::RowSetReader reader;
  if (reader.Adopt(xml)) {
    for (auto row = reader.FirstRow(); row; row = row->Next()) {
      (void)row->Column("PK_NO");
    }
  }
  return 0;
}
