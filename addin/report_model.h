// Report models: the XML file MODEL_PATH/<REPORT_CODE>.xml that says what a
// report shows.
//
//   <report>
//     <title>Open orders</title>
//     <query>select ORDER_NO, AMOUNT from ORDERS where ORG_ID = :ORG_ID</query>
//     <columns>
//       <column name="ORDER_NO" header="Order" type="text" width="12"/>
//       <column name="AMOUNT" header="Amount" type="number" width="14"/>
//     </columns>
//   </report>
//
// type is text, number or date (default text); width is the column width in
// characters (default 12). Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace tarvo::addin {

enum class ColumnType { kText, kNumber, kDate };

struct ColumnSpec {
  std::string name;    // element name in the query's row set
  std::string header;  // text of the header cell (the name when not given)
  ColumnType type = ColumnType::kText;
  double width = 12;
};

struct ReportModel {
  std::string title;
  std::string query;
  std::vector<ColumnSpec> columns;
};

// Parses a model; a corruption failure saying why when it is not a valid model.
base::Result<ReportModel> ParseReportModel(std::string_view xml);

// Reads and parses the model file; an I/O failure when the file cannot be
// read, a corruption failure when it is not a valid model (the message names
// the file and says why).
base::Result<ReportModel> LoadReportModel(const std::string& path);

}  // namespace tarvo::addin
