// Fuzz target for the two parsers of queue input from outside: the lines of
// the mail service's notification socket (with the endpoint key made of the
// URL they name) and the JSON body of the enqueue interface. Any input must
// be parsed or refused with a message, without bad memory accesses; a refused
// job leaves no columns behind.

#include "service/job_json.h"
#include "wake_protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto url = tarvo::mailer::ParseNotification(text);
  if (url) {
    (void)tarvo::mailer::EndpointKey(*url);
  } else if (url.status().message().empty()) {
    std::abort();
  }

  const auto job = tarvo::service::ParseJobJson(text);
  if (!job && job.status().message().empty()) std::abort();
  return 0;
}
