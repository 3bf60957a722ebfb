// The rows of a zipped row-set answer, read while the answer is decoded: a
// pull reader over the UTF-8 text that codec::PayloadDecoder hands out, which stops
// at the end of every row, so only one row is held at a time.
//
// It reads the XML by the rules of the component's document reader
// (codec/rowset.h), so both give the same values:
//  - rows: below the document element "rowset", the first "row" element in
//    document order, then the elements that follow it under the same parent;
//  - a column is the first child element of the row with the column's name;
//    its value is all the text below it, where a piece of text between two
//    tags that is only white space (space, tab, CR, LF as such) is left out,
//    CDATA sections are kept as they are, CR LF and a lone CR become LF, the
//    five named references and numeric ones (&#N; &#xH;) are replaced, and
//    any other "&..." is kept as text; a piece of text ends at a NUL
//    character it stands for (&#0;);
//  - comments, processing instructions, the XML declaration and a document
//    type declaration are skipped; text outside the document element is
//    ignored; a NUL character in the text ends the document;
//  - not well formed: a tag, comment, CDATA section or instruction that is
//    not closed, an end tag that does not match, an element left open, an
//    attribute without "=" or quotes, and other than one document element.
// Not thread-safe; one object per answer.
#pragma once

#include "codec/payload_stream.h"
#include "xlsx_report.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::addin {

class RowSetStream final : public RowSource {
 public:
  // Reads payload for the given columns (the model's, in its order; a name
  // may appear twice).
  RowSetStream(codec::PayloadSource& payload, const std::vector<std::string>& columns);

  // Reads as far as the end of the first row (or of the rows, when there are
  // none). False when the answer is not a row set up to there; Error() says
  // why. Next() then starts with that row.
  bool Open();

  bool Next() override;
  const std::string* Value(std::size_t c) const override;
  std::optional<std::string> Error() const override { return error_; }

 private:
  struct Slot {
    std::string value;
    bool present = false;
  };
  enum class Step { kToken, kRowEnd, kMore, kFailed };

  bool Advance();
  // Reads the next token at pos_; kMore when the text held does not reach
  // its end yet.
  Step Token();
  Step Text(std::size_t end);
  Step StartTag();
  Step EndTag();
  Step SkipTo(std::string_view terminator, std::size_t from, const char* what);
  Step Doctype();
  bool Fetch();  // appends the next piece of text; false at its end
  bool Finish();  // the end of the text: checks and drains the decoder
  Step Malformed(const std::string& what);
  bool Fail(std::string reason);
  int FindSlot(std::string_view name);
  void BeginRow();
  void AppendDecoded(std::string_view raw, std::string& out, bool cdata);

  codec::PayloadDecoder decoder_;
  std::vector<std::string> names_;        // distinct column names
  std::vector<std::size_t> column_slot_;  // model column -> slot
  std::vector<Slot> slots_;               // by distinct name
  std::size_t slot_hint_ = 0;             // where the next column usually is

  std::string buffer_;  // text read and not yet parsed, from pos_
  std::size_t pos_ = 0;
  std::size_t want_ = 0;     // size the buffer must reach before a retry
  bool text_done_ = false;   // the decoder has handed out everything
  bool at_nul_ = false;      // a NUL ended the document early
  std::uint64_t consumed_ = 0;  // characters parsed before the buffer start

  std::vector<std::string> open_;  // names of the open elements
  int roots_ = 0;                  // document elements seen
  bool root_is_rowset_ = false;
  std::size_t row_depth_ = 0;  // depth of the rows, 0 until the first row is found
  bool in_row_ = false;
  bool rows_over_ = false;
  std::size_t column_depth_ = 0;  // depth of the column being read, 0 when none
  int capture_ = -1;              // its slot

  bool done_ = false;
  bool opened_ = false;
  bool first_pending_ = false;  // Open() read the first row; Next() hands it out
  bool first_result_ = false;
  std::optional<std::string> error_;
};

}  // namespace tarvo::addin
