// The row-set reader: one scan of the text at load time records where each
// row's child elements lie; values are read out of the text on demand.

#include "codec/rowset.h"

#include "codec/rowset_scan.h"

#include <cstring>
#include <limits>
#include <utility>

namespace tarvo::codec {

// A row's elements are those from rows_[index_] up to, not including, rows_[index_ + 1]: with
// rows_ {0, 3, 5}, row 1 owns elements 3 and 4. They are tried in document order, so the first of
// several with the same name wins.
std::optional<std::string> Row::Column(std::string_view name) const {
  const RowSetReader& r = *reader_;
  const std::string_view text = r.text_;
  for (std::uint32_t e = r.rows_[index_]; e < r.rows_[index_ + 1]; ++e) {
    const RowSetReader::Element& el = r.elements_[e];
    if (text.substr(el.name, el.name_size) != name) continue;
    std::string value;
    AppendContentText(text.substr(el.content, el.content_size), value);
    return value;
  }
  return std::nullopt;
}

std::optional<Row> Row::Next() const {
  // rows_ has one entry more than there are rows, so the last row has index size() - 2; with {0,
  // 3, 5}, index 1 has no next row.
  if (index_ + 2 >= reader_->rows_.size()) return std::nullopt;
  return Row(reader_, index_ + 1);
}

bool RowSetReader::Load(std::string_view xml) {
  Clear();
  text_.assign(xml);
  return Scan();
}

bool RowSetReader::Adopt(std::string xml) {
  Clear();
  text_ = std::move(xml);
  return Scan();
}

void RowSetReader::Clear() {
  text_.clear();
  text_.shrink_to_fit();
  elements_.clear();
  elements_.shrink_to_fit();
  rows_.clear();
  rows_.shrink_to_fit();
}

bool RowSetReader::Scan() {
  // A NUL character ends the document; a byte-order mark is no part of it.
  if (const void* nul = std::memchr(text_.data(), '\0', text_.size())) {
    text_.resize(static_cast<const char*>(nul) - text_.data());
  }
  std::size_t pos = std::string_view(text_).starts_with("\xEF\xBB\xBF") ? 3 : 0;
  // Offsets are kept in 32 bits, so longer texts are refused before the scan narrows any position.
  if (text_.size() >= std::numeric_limits<std::uint32_t>::max()) {
    Clear();
    return false;
  }
  RowSetScanner scanner;
  for (;;) {
    switch (scanner.Next(text_, &pos, true)) {
      case RowSetScanner::Event::kRow:
        rows_.push_back(static_cast<std::uint32_t>(elements_.size()));
        break;
      case RowSetScanner::Event::kColumn:
        // name() is a view into text_, so the pointer difference is the name's offset; text_ must
        // not change during the scan. The size stays 0 until the column's end is reported.
        elements_.push_back({static_cast<std::uint32_t>(scanner.name().data() - text_.data()),
                             static_cast<std::uint32_t>(scanner.name().size()),
                             static_cast<std::uint32_t>(scanner.content_begin()), 0});
        break;
      case RowSetScanner::Event::kColumnEnd:
        elements_.back().content_size =
            static_cast<std::uint32_t>(scanner.content_end() - elements_.back().content);
        break;
      case RowSetScanner::Event::kEnd:
        // The closing entry gives the last row its end. Without rows, rows_ stays empty, which is
        // what FirstRow tests.
        if (!rows_.empty()) rows_.push_back(static_cast<std::uint32_t>(elements_.size()));
        return true;
      case RowSetScanner::Event::kError:
      case RowSetScanner::Event::kMore:
        // Rows recorded before the error are dropped too, so a failed load never shows part of a
        // row set.
        Clear();
        return false;
      default:
        break;
    }
  }
}

std::optional<Row> RowSetReader::FirstRow() const {
  if (rows_.empty()) return std::nullopt;
  return Row(this, 0);
}

}  // namespace tarvo::codec
