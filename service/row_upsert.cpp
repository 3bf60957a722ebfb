/*
 * Turns client rows in XML into one INSERT ... ON CONFLICT statement per row. UpsertRows first
 * reads and checks every row in memory, so a ClientFault is thrown before a transaction starts,
 * and only then writes them in document order. UpsertRowsFromText parses the text and hands its
 * root element on.
 */
#include "service/row_upsert.h"

#include "service/soap_fault.h"

#include <map>
#include <strings.h>

namespace tarvo::service {
namespace {

// Joins the text and CDATA directly below node and skips nested elements. An empty element gives
// an empty string.
std::string ElementText(pugi::xml_node node) {
  std::string text;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  }
  return text;
}

const std::string_view* FindColumn(const std::vector<std::string_view>& columns,
                                   std::string_view name) {
  for (const auto& c : columns) {
    if (c.size() == name.size() && strncasecmp(c.data(), name.data(), c.size()) == 0) return &c;
  }
  return nullptr;
}

}  // namespace

int64_t UpsertRows(SqlSession& conn, const SaveTable& target, pugi::xml_node root) {
  // Collect and check every row before anything is written.
  std::vector<std::map<std::string_view, std::string>> rows;
  int index = 0;
  for (pugi::xml_node row = root.first_child(); row; row = row.next_sibling()) {
    if (row.type() != pugi::node_element) continue;
    ++index;
    if (strcasecmp(row.name(), "row") != 0)
      throw ClientFault("unexpected element '" + std::string(row.name()) + "' in the rows for " +
                        std::string(target.table) + " (expected 'row')");
    std::map<std::string_view, std::string> values;
    for (pugi::xml_node col = row.first_child(); col; col = col.next_sibling()) {
      if (col.type() != pugi::node_element) continue;
      const std::string_view* column = FindColumn(target.columns, col.name());
      if (!column)
        throw ClientFault("row " + std::to_string(index) + ": unknown column '" +
                          std::string(col.name()) + "' for " + std::string(target.table));
      // Stored under the table's spelling, not the client's, so only allowed names reach the SQL
      // text. A column sent twice, even in different case, keeps its last value.
      values[*column] = ElementText(col);
    }
    // This lookup is case-sensitive, so target.keys must be spelled exactly as in target.columns.
    // An empty key element counts as present.
    for (std::string_view key : target.keys) {
      if (!values.count(key))
        throw ClientFault("row " + std::to_string(index) + ": the key column '" + std::string(key) +
                          "' is missing");
    }
    rows.push_back(std::move(values));
  }

  try {
    SqlTransaction tx(conn);
    for (const auto& values : rows) {
      std::string names, params, updates;
      // The map's sorted order is the same here and in the loop that fills the parameters, which
      // pairs each '?' with its value.
      for (const auto& [column, value] : values) {
        if (!names.empty()) {
          names += ", ";
          params += ", ";
        }
        names += column;
        params += '?';
        if (!FindColumn(target.keys, column)) {
          if (!updates.empty()) updates += ", ";
          updates += std::string(column) + " = excluded." + std::string(column);
        }
      }
      std::string keys;
      for (std::string_view key : target.keys) {
        if (!keys.empty()) keys += ", ";
        keys += key;
      }
      // With the key REPORT_CODE and a REPORT_NAME the statement ends in ON CONFLICT (REPORT_CODE)
      // DO UPDATE SET REPORT_NAME = excluded.REPORT_NAME. Columns the client left out keep their
      // stored values, and a row of keys alone leaves an existing row as it is.
      std::string sql = "INSERT INTO " + std::string(target.table) + " (" + names + ") VALUES (" +
                        params + ") ON CONFLICT (" + keys + ") DO " +
                        (updates.empty() ? "NOTHING" : "UPDATE SET " + updates);
      SqlParams params_values;
      for (const auto& [column, value] : values) params_values.emplace_back(value);
      conn.Run(sql, params_values);
    }
    tx.Commit();
  } catch (const SqlError& e) {
    throw ServerFault(std::string("saving into ") + std::string(target.table) +
                      " failed: " + e.what());
  }
  // Counts the rows received, so two rows with the same key count as two.
  return static_cast<int64_t>(rows.size());
}

int64_t UpsertRowsFromText(SqlSession& conn, const SaveTable& target, std::string_view xml) {
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed || !doc.document_element())
    throw ClientFault(std::string("sXML is not well-formed XML: ") + parsed.description());
  return UpsertRows(conn, target, doc.document_element());
}

}  // namespace tarvo::service
