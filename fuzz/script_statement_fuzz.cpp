// Fuzz target for tarvo_script's statement parser: any line parses into a
// statement or fails with a description.
#include "statement.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto statement = tarvo::script::ParseStatement(line);
  if (!statement && statement.status().message().empty()) std::abort();
  return 0;
}
