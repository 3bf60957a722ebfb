// Zipped row sets: the payload in which the report service answers queries,
// and the reader every caller uses to walk the rows of the decoded XML.
//
// Payload layers, outermost first: Base64 text (CR and LF ignored) of exactly
// one zlib stream (RFC 1950) of the row-set XML as UTF-16LE. The uncompressed
// size is not carried; a payload may inflate to at most
// 1010 * (decoded byte count) + 12 bytes.
//
// Row-set XML: document element "rowset", rows are "row" elements below it
// (the first one found by "rowset//row", then its following siblings), each
// column a child element named by the column.
//
// RowSetReader owns its document; a Row refers into it and is valid while the
// reader lives and is not loaded again. Not thread-safe; one reader per thread.
#pragma once

#include <pugixml.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tarvo::codec {

class Row {
 public:
  // Text of the first child element with this name (all text below it,
  // concatenated); nullopt when the row has no such element.
  std::optional<std::string> Column(std::string_view name) const;
  // The row's next sibling element; nullopt at the end of the rows.
  std::optional<Row> Next() const;

 private:
  friend class RowSetReader;
  explicit Row(pugi::xml_node node) : node_(node) {}
  pugi::xml_node node_;
};

class RowSetReader {
 public:
  RowSetReader() = default;
  // The document points into the adopted text, so a reader stays where it is.
  RowSetReader(const RowSetReader&) = delete;
  RowSetReader& operator=(const RowSetReader&) = delete;

  // Parses the XML text (UTF-8; a byte-order mark is skipped). Text that is
  // not well formed or has other than one document element fails: false, and
  // no document is held (FirstRow() is nullopt). Unknown entity references
  // are kept as text. Rows handed out earlier become invalid.
  bool Load(std::string_view xml);
  // As Load, but takes the text over and parses it where it lies, saving a
  // copy of a large answer: reader.Adopt(fUnZip_Rst(payload)) (codec/payload.h).
  bool Adopt(std::string xml);
  // The first "rowset//row" element; nullopt when there is none.
  std::optional<Row> FirstRow() const;

 private:
  bool Check(const pugi::xml_parse_result& result);

  pugi::xml_document doc_;
  std::string text_;  // the adopted text the document points into
};

}  // namespace tarvo::codec
