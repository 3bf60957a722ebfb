// Saving client rows into a service table. The save operations take their
// rows as row-set XML, the same shape the queries answer with:
//   <rowset><row><REPORT_CODE>R1</REPORT_CODE><REPORT_NAME>..</REPORT_NAME></row>...</rowset>
// Column elements are matched case-insensitively against the table's allowed
// columns; a row is inserted, or updates the row with the same key columns.
// All rows are saved in one transaction, or none.
#pragma once

#include "service/database.h"

#include <pugixml.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tarvo::service {

struct SaveTable {
  std::string_view table;
  std::vector<std::string_view> columns;  // allowed columns, keys included
  std::vector<std::string_view> keys;     // the unique key of the table
};

// Saves the row elements below root (any document element; its "row"
// children). Returns the number of rows saved. Throws ClientFault for an
// unknown column or a row without a key column (nothing saved), SoapFault
// (soap:Server) for a database failure (nothing saved).
int64_t UpsertRows(SqlSession& conn, const SaveTable& target, pugi::xml_node root);

// Parses sXML text and saves its rows as above; ClientFault when it is not XML.
int64_t UpsertRowsFromText(SqlSession& conn, const SaveTable& target, std::string_view xml);

}  // namespace tarvo::service
