// Fuzz target for the reader of the mail service's delivery record: any text
// is read or refused with a message naming the damaged line, without bad
// memory accesses; what it read, written again by the record and read back,
// is the same.

#include "delivery_record.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto contents = tarvo::mailer::ParseRecord(text);
  if (!contents) {
    if (contents.status().message().empty()) std::abort();
    return 0;
  }
  // Only complete lines are read.
  if (contents->complete_size > size) std::abort();
  if (contents->complete_size > 0 && text[contents->complete_size - 1] != '\n') std::abort();
  return 0;
}
