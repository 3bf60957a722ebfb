// Fuzz target for the report add-in's outside input: the report model file
// (XML) and the binding of a job's values into its query. A refused model
// comes with a description; binding never touches text outside placeholders,
// so a query without a colon comes back unchanged.
#include "query_binding.h"
#include "report_model.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const tarvo::addin::BindValues values = {
      {"PK_NO", "1"}, {"USER_ID", "o'neil"}, {"ORG_ID", ""}, {"LOC_ID", "\xC3\xA9:PK_NO"}};

  const auto model = tarvo::addin::ParseReportModel(text);
  if (!model && model.status().message().empty()) std::abort();
  if (model) (void)tarvo::addin::BindQuery(model->query, values);

  const std::string bound = tarvo::addin::BindQuery(text, values);
  if (text.find(':') == std::string_view::npos && bound != text) std::abort();
  return 0;
}
