// Fuzz target for the recipient fields of a job, read as RFC 5322 address
// lists: any text gives mailboxes or a message naming the unusable item,
// without bad memory accesses, and every address given out is a plain
// envelope address (no job text can change the SMTP dialogue).

#include "address_list.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto boxes = tarvo::mailer::ParseAddressList(text);
  if (!boxes) {
    if (boxes.status().message().empty()) std::abort();
    return 0;
  }
  for (const tarvo::mailer::Mailbox& m : *boxes) {
    if (!tarvo::mailer::IsEnvelopeAddress(m.address)) std::abort();
    for (unsigned char c : m.address) {
      if (c <= 0x20 || c >= 0x7f || c == '<' || c == '>') std::abort();
    }
  }
  return 0;
}
