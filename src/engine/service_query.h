// One select at the report service through go_WebService, decoded into a row
// set: the common first steps of every query of the report object.
#pragma once

#include "base/status.h"
#include "codec/rowset.h"

#include <string>

namespace tarvo::engine {

enum class QueryStatus {
  kRows,       // the answer loaded as a row set (possibly without rows)
  kNoAnswer,   // the service answered the empty text
  kNotDecoded,  // fUnZip_Rst gave no text (it has logged why)
  kNotLoaded,   // the decoded text is not a row-set document
};

// Either way the answer gave no row set.
inline bool NoRowSet(QueryStatus status) {
  return status == QueryStatus::kNotDecoded || status == QueryStatus::kNotLoaded;
}

// Sends `sql` with wsm_Get_RstZipUnicode(sql, "0", "0", "") and decodes the
// answer into `rows` (which then holds the row set for kRows, no document
// otherwise). Throws what the web-service client raises; a not-found failure
// when there is no client (fInit has not run since the last teardown).
base::Result<QueryStatus> QueryService(const std::string& sql, codec::RowSetReader& rows);

// Text of term 31, logged for an empty answer.
std::string NoAnswerText();

// A column of a row; a not-found failure naming the column ("The row has no
// column NAME") when the row has no such element.
base::Result<std::string> RequireColumn(const codec::Row& row, const std::string& name);

}  // namespace tarvo::engine
