/*
 * Sends one select to the service, unpacks the answer and loads it as a row set, with a separate
 * status for each step that can give nothing. It logs nothing itself, so callers decide what to
 * write.
 */
#include "engine/service_query.h"

#include "base/process_state.h"
#include "codec/payload.h"
#include "store/terms.h"
#include "tarvo/clsws_zuRPT_OC4J.h"

#include <optional>
#include <utility>

namespace tarvo::engine {

base::Result<QueryStatus> QueryService(const std::string& sql, codec::RowSetReader& rows) {
  // Clearing the reader first ensures that no early return leaves the rows of a previous query in
  // it.
  rows.Load("");
  if (!base::State().go_WebService) {
    return base::Status::NotFound("There is no web-service client: fInit has not been called");
  }
  const std::string zip = base::State().go_WebService->wsm_Get_RstZipUnicode(sql, "0", "0", "");
  if (zip.empty()) return QueryStatus::kNoAnswer;
  std::string xml = codec::fUnZip_Rst(zip);
  if (xml.empty()) return QueryStatus::kNotDecoded;
  return rows.Adopt(std::move(xml)) ? QueryStatus::kRows : QueryStatus::kNotLoaded;
}

std::string NoAnswerText() {
  return store::fGet_Terms_Name(31, "NO Return Value From Webservice!");
}

base::Result<std::string> RequireColumn(const codec::Row& row, const std::string& name) {
  std::optional<std::string> value = row.Column(name);
  if (!value) return base::Status::NotFound("The row has no column " + name);
  return std::move(*value);
}

}  // namespace tarvo::engine
