// fGet_Terms_Name: captions from the terms cache Excel_Terms.
#include "store/terms.h"

#include "base/process_state.h"
#include "store/database.h"
#include "store/sql_text.h"

#include <exception>

namespace tarvo::store {

// The result of fOpen_DB is not checked, since QueryRows fails by itself without a connection and
// that leads to sDefault. A caption that is empty but not null is returned as it is, not replaced
// by sDefault.
std::string fGet_Terms_Name(std::int16_t iTermsNo, const std::string& sDefault) {
  try {
    fOpen_DB();
    auto rows = QueryRows(
        "select Terms_Name from Excel_Terms where Terms_No = " + std::to_string(iTermsNo) +
        " and char_set = '" + DoubleQuotes(base::State().gs_Terms_Char_Set) + "'");
    if (!rows || rows->rows.empty() || !rows->rows.front().front()) return sDefault;
    return *rows->rows.front().front();
  } catch (const std::exception&) {
    return sDefault;
  }
}

}  // namespace tarvo::store
