// The scanner of row-set XML that the row-set readers share: it reads the
// text token by token, tracks the rows and their columns, and hands the
// caller only what a reader needs. Its rules (which both the whole-text
// reader and the streamed one follow, so they give the same values):
//  - rows: below the document element "rowset", the first "row" element in
//    document order, then the elements that follow it under the same parent;
//  - a column is a child element of a row; the reader takes the first one of
//    each name. Its value is all the text below it, where a piece of text
//    between two tags that is only white space (space, tab, CR, LF as such)
//    is left out, CDATA sections are kept as they are, CR LF and a lone CR
//    become LF, the five named references and numeric ones (&#N; &#xH;) are
//    replaced, and any other "&..." is kept as text; a piece of text ends at
//    a NUL character it stands for (&#0;);
//  - comments, processing instructions, the XML declaration and a document
//    type declaration are skipped; text outside the document element is
//    ignored; a NUL character in the text ends the document;
//  - not well formed: a tag, comment, CDATA section or instruction that is
//    not closed, an end tag that does not match, an element left open, an
//    attribute without "=" or quotes, and other than one document element.
// Not thread-safe; one scanner per text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::codec {

// Appends the value of a piece of text between two tags (cdata: the content
// of a CDATA section) by the rules above.
void AppendRowSetText(std::string_view raw, bool cdata, std::string& out);

// Appends all text below an element, given its (well-formed) content.
void AppendContentText(std::string_view content, std::string& out);

// True when the raw text is only white space as such.
bool IsWhiteSpaceOnly(std::string_view raw);

class RowSetScanner {
 public:
  enum class Event {
    kRow,         // a row starts
    kRowEnd,      // the row ends
    kColumn,      // a child element of the row starts: name(), content_begin()
    kColumnEnd,   // it ends: content_end()
    kText,        // text below a column: raw() (not only white space)
    kCdata,       // a CDATA section below a column: raw()
    kMore,        // the text given does not reach the end of the next token
    kEnd,         // the document has ended well
    kError,       // not well formed: error()
  };

  // Scans text from *pos to the next event and moves *pos past it; the
  // positions an event gives are indexes into this call's text. Between calls
  // the caller may drop text before *pos (and then shift *pos) and append
  // more; final: no more text will follow.
  Event Next(std::string_view text, std::size_t* pos, bool final);

  std::string_view name() const { return name_; }
  std::string_view raw() const { return raw_; }
  std::size_t content_begin() const { return content_begin_; }
  std::size_t content_end() const { return content_end_; }
  const std::string& error() const { return error_; }

 private:
  Event Token(std::string_view text, std::size_t* pos, bool final);
  Event StartTag(std::string_view text, std::size_t* pos, bool final);
  Event EndTag(std::string_view text, std::size_t* pos, bool final);
  Event Fail(std::string what);
  Event Close(std::size_t depth, std::size_t at);  // the element at depth ended

  std::vector<std::string> open_;  // names of the open elements
  int roots_ = 0;
  bool root_is_rowset_ = false;
  std::size_t row_depth_ = 0;  // depth of the rows, 0 until the first row is found
  bool in_row_ = false;
  bool rows_over_ = false;
  std::size_t column_depth_ = 0;  // depth of the column open, 0 when none
  bool pending_close_ = false;    // <x/>: the end follows the start
  std::size_t pending_at_ = 0;
  bool ended_ = false;

  std::string_view name_, raw_;
  std::size_t content_begin_ = 0, content_end_ = 0;
  std::string error_;
};

}  // namespace tarvo::codec
