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
// column a child element named by the column; the rules of reading are those
// of codec/rowset_scan.h.
//
// RowSetReader keeps the text and, from one scan at load time, where every
// row's child elements lie in it (16 bytes an element); a value is read out of
// the text when it is asked for. A Row refers into the reader and is valid
// while the reader lives and is not loaded again. Not thread-safe; one reader
// per thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::codec {

class RowSetReader;

class Row {
 public:
  // Text of the first child element with this name (all text below it,
  // concatenated); nullopt when the row has no such element.
  std::optional<std::string> Column(std::string_view name) const;
  // The row's next sibling element; nullopt at the end of the rows.
  std::optional<Row> Next() const;

 private:
  friend class RowSetReader;
  Row(const RowSetReader* reader, std::uint32_t index) : reader_(reader), index_(index) {}
  const RowSetReader* reader_;
  std::uint32_t index_;
};

class RowSetReader {
 public:
  RowSetReader() = default;
  // Rows refer into the reader, so a reader stays where it is.
  RowSetReader(const RowSetReader&) = delete;
  RowSetReader& operator=(const RowSetReader&) = delete;

  // Reads the XML text (UTF-8; a byte-order mark is skipped). Text that is
  // not well formed or has other than one document element fails: false, and
  // nothing is held (FirstRow() is nullopt). Unknown entity references are
  // kept as text. Rows handed out earlier become invalid. Texts of 4 GiB and
  // more are refused.
  bool Load(std::string_view xml);
  // As Load, but takes the text over, saving a copy of a large answer:
  // reader.Adopt(fUnZip_Rst(payload)).
  bool Adopt(std::string xml);
  // The first "rowset//row" element; nullopt when there is none.
  std::optional<Row> FirstRow() const;

 private:
  friend class Row;
  struct Element {  // a child element of a row, as offsets into text_
    std::uint32_t name, name_size, content, content_size;
  };
  bool Scan();
  void Clear();

  std::string text_;
  std::vector<Element> elements_;
  std::vector<std::uint32_t> rows_;  // index of each row's first element; one more at the end
};

}  // namespace tarvo::codec
