// Fuzz target for the report service's query dialect: the tokenizer (whose
// tokens must cover the text exactly, in order), the translation of a select
// to SQLite (a refused query carries no SQL), and the date normalisation, with
// the input split at its first NUL into value and mask.
#include "service/sql_dialect.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view sql(reinterpret_cast<const char*>(data), size);

  const auto tokens = tarvo::service::TokenizeSql(sql);
  if (tokens) {
    std::string joined;
    for (const auto& token : *tokens) joined += token.text;
    if (joined != sql) std::abort();
  } else if (tokens.status().message().empty()) {
    std::abort();
  }

  const auto translated = tarvo::service::TranslateSelect(sql);
  if (!translated.error.empty() && !translated.sql.empty()) std::abort();

  const auto nul = sql.find('\0');
  if (nul != std::string_view::npos) {
    (void)tarvo::service::NormaliseDate(sql.substr(0, nul), sql.substr(nul + 1));
  }
  return 0;
}
