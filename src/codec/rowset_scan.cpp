/*
 * Splits row-set XML into tokens, reports rows and columns as events, and turns raw text into
 * column values. Next drives the scan: Token recognises one piece of markup or text and passes
 * tags to StartTag and EndTag. Those two maintain the stack of open names and the row and column
 * depths, from which Close decides what the end of an element means. The value functions use no
 * scanner state: AppendContentText walks the content of a column and hands its pieces to
 * AppendRowSetText, which resolves references and line ends.
 */
#include "codec/rowset_scan.h"

#include <algorithm>
#include <cstring>

namespace tarvo::codec {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Appends cp as UTF-8 the way a numeric reference is written: no check of
// the range.
void AppendCodePoint(std::uint32_t cp, std::string& out) {
  char b[4];
  std::size_t n;
  if (cp < 0x80) {
    b[0] = static_cast<char>(cp), n = 1;
  } else if (cp < 0x800) {
    b[0] = static_cast<char>(0xC0 | (cp >> 6)), b[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    // Example: 0x20AC splits into 2, 0x02 and 0x2C, giving the bytes E2 82 AC.
    b[0] = static_cast<char>(0xE0 | (cp >> 12));
    b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    b[0] = static_cast<char>(0xF0 | (cp >> 18));
    b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    b[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(b, n);
}

// The reference at raw[k] ('&'): its character in *cp and the index after
// it, or 0 when it is none (the '&' is then text).
std::size_t Reference(std::string_view raw, std::size_t k, std::uint32_t* cp) {
  // Past the end this gives NUL, which matches no branch of the digit loop, so an unfinished
  // reference returns 0 instead of reading on.
  auto at = [&](std::size_t i) { return i < raw.size() ? raw[i] : '\0'; };
  std::size_t j = k + 1;
  if (at(j) == '#') {
    const bool hex = at(j + 1) == 'x';
    j += hex ? 2 : 1;
    // Without digits the value would come out as 0, which AppendRowSetText takes for a NUL
    // character and ends the text there.
    if (at(j) == ';') return 0;
    std::uint32_t v = 0;
    for (;; ++j) {
      const char c = at(j);
      if (c >= '0' && c <= '9') {
        v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(c - '0');
      } else if (hex && (c | ' ') >= 'a' && (c | ' ') <= 'f') {
        // Setting the 0x20 bit lets upper and lower case share this branch: &#x4a; gives 4 * 16 +
        // 10 = 74, the letter J.
        v = v * 16 + static_cast<std::uint32_t>((c | ' ') - 'a' + 10);
      } else if (c == ';') {
        *cp = v;
        return j + 1;
      } else {
        return 0;
      }
    }
  }
  static constexpr struct {
    std::string_view name;
    char c;
  } kNamed[] = {{"amp;", '&'}, {"apos;", '\''}, {"gt;", '>'}, {"lt;", '<'}, {"quot;", '"'}};
  for (const auto& n : kNamed) {
    // The names include the semicolon, so a name without it does not match and stays text.
    if (raw.substr(j, n.name.size()) == n.name) {
      *cp = static_cast<unsigned char>(n.c);
      return j + n.name.size();
    }
  }
  return 0;
}

}  // namespace

bool IsWhiteSpaceOnly(std::string_view raw) { return std::all_of(raw.begin(), raw.end(), IsSpace); }

void AppendRowSetText(std::string_view raw, bool cdata, std::string& out) {
  // Start of the run not yet copied; plain characters are appended a run at a time, when something
  // must be replaced or the text ends.
  std::size_t from = 0;
  for (std::size_t i = 0; i < raw.size();) {
    const char c = raw[i];
    if (c == '\r') {
      out.append(raw, from, i - from);
      out += '\n';
      i += i + 1 < raw.size() && raw[i + 1] == '\n' ? 2 : 1;
      from = i;
      continue;
    }
    if (c == '&' && !cdata) {
      std::uint32_t cp = 0;
      if (const std::size_t after = Reference(raw, i, &cp)) {
        out.append(raw, from, i - from);
        // This leaves the current piece of text only; AppendContentText still appends the pieces
        // after the next tag.
        if (cp == 0) return;  // a value ends at a NUL character
        AppendCodePoint(cp, out);
        // Scanning resumes after the reference, so its replacement is not examined again: a CR
        // written as &#13; stays a CR.
        i = from = after;
        continue;
      }
    }
    ++i;
  }
  out.append(raw, from, raw.size() - from);
}

void AppendContentText(std::string_view content, std::string& out) {
  // The searches below take the closing marks as present, so content must already have passed the
  // scanner, which rejects unclosed markup.
  std::size_t i = 0;
  while (i < content.size()) {
    const std::size_t lt = std::min(content.find('<', i), content.size());
    const std::string_view text = content.substr(i, lt - i);
    // The test sees the raw text, so a space written as &#32; is kept while literal white space
    // between tags is dropped.
    if (!IsWhiteSpaceOnly(text)) AppendRowSetText(text, false, out);
    if (lt == content.size()) break;
    const std::string_view rest = content.substr(lt);
    if (rest.starts_with("<![CDATA[")) {
      const std::size_t end = content.find("]]>", lt + 9);
      AppendRowSetText(content.substr(lt + 9, end - lt - 9), true, out);
      i = end + 3;
    } else if (rest.starts_with("<!--")) {
      i = content.find("-->", lt + 4) + 3;
    } else if (rest.starts_with("<?")) {
      i = content.find("?>", lt + 2) + 2;
    } else {
      // A tag: up to its '>', which may not stand inside a quoted value.
      std::size_t j = lt + 1;
      while (j < content.size() && content[j] != '>') {
        if (content[j] == '"' || content[j] == '\'') j = content.find(content[j], j + 1);
        ++j;
      }
      i = j + 1;
    }
  }
}

RowSetScanner::Event RowSetScanner::Fail(std::string what) {
  // Next tells failure from a good end by whether error_ is empty, so the description must not be
  // empty. With ended_ set, later calls repeat the error.
  error_ = std::move(what);
  ended_ = true;
  return Event::kError;
}

RowSetScanner::Event RowSetScanner::Close(std::size_t depth, std::size_t at) {
  // Depths count from 1, so a column_depth_ of 0 matches no element.
  if (column_depth_ == depth) {
    column_depth_ = 0;
    content_end_ = at;
    return Event::kColumnEnd;
  }
  if (in_row_ && depth == row_depth_) {
    in_row_ = false;
    return Event::kRowEnd;
  }
  // The parent of the rows has ended, so later elements at the same depth are not rows. With rows
  // at depth 3, this is the end of the element at depth 2.
  if (row_depth_ != 0 && depth + 1 == row_depth_) rows_over_ = true;
  return Event::kMore;  // no event: scanning goes on
}

RowSetScanner::Event RowSetScanner::Next(std::string_view text, std::size_t* pos, bool final) {
  for (;;) {
    if (pending_close_) {
      pending_close_ = false;
      // An empty element was never pushed on open_, so its depth is one more than the stack's
      // size.
      const Event e = Close(open_.size() + 1, pending_at_);
      if (e != Event::kMore) return e;
    }
    if (ended_) return error_.empty() ? Event::kEnd : Event::kError;
    if (*pos >= text.size()) {
      // Elements still open are an error only once no more text can follow.
      if (!final) return Event::kMore;
      if (!open_.empty()) return Fail("the element <" + open_.back() + "> is not closed");
      if (roots_ == 0) return Fail("there is no document element");
      ended_ = true;
      return Event::kEnd;
    }
    const std::size_t before = *pos;
    const Event e = Token(text, pos, final);
    // An unmoved position means the token is incomplete, and trying again on the same text would
    // loop forever. A moved one without an event was skipped markup or text, so scanning goes on.
    if (e != Event::kMore || *pos == before) return e;
  }
}

RowSetScanner::Event RowSetScanner::Token(std::string_view text, std::size_t* pos, bool final) {
  const std::size_t at = *pos;
  const char* const b = text.data();
  const std::size_t size = text.size();
  // For a token cut off by the end of the text: an error if the text is final, otherwise a request
  // for more. *pos stays at the token's start, so the next call reads it again from there.
  auto more = [&](const char* what) {
    return final ? Fail(std::string(what) + " is not closed") : Event::kMore;
  };
  if (b[at] != '<') {
    const void* lt = std::memchr(b + at, '<', size - at);
    // Text is held back until the next tag is in sight, since a reference, a CR LF pair or the
    // white-space test could otherwise be split between two pieces.
    if (!lt && !final) return Event::kMore;
    const std::size_t end = lt ? static_cast<const char*>(lt) - b : size;
    *pos = end;
    raw_ = text.substr(at, end - at);
    // Text outside a column, or only white space, is no part of any value.
    if (column_depth_ == 0 || IsWhiteSpaceOnly(raw_)) return Event::kMore;
    return Event::kText;
  }
  if (size - at < 2) return more("a tag");
  const std::string_view rest = text.substr(at);
  auto starts = [&](std::string_view prefix, Event* out) {
    // True when rest begins with prefix, or could once more text comes.
    const std::size_t n = std::min(rest.size(), prefix.size());
    if (rest.substr(0, n) != prefix.substr(0, n)) return false;
    if (n < prefix.size()) *out = more("a tag");
    return true;
  };
  const char c = b[at + 1];
  if (c == '/') return EndTag(text, pos, final);
  if (c == '?') {
    if (size - at < 3) return more("a tag");
    if (!IsNameStart(b[at + 2])) return Fail("a processing instruction has no target");
    const std::size_t end = text.find("?>", at + 2);
    if (end == std::string_view::npos) return more("a processing instruction");
    *pos = end + 2;
    return Event::kMore;
  }
  if (c == '!') {
    // When the prefix is there in full, starts leaves wait at kError and error_ empty; a failure
    // inside starts sets error_. Hence the checks test both.
    Event wait = Event::kError;
    if (starts("<!--", &wait)) {
      if (wait == Event::kMore || !error_.empty()) return wait;
      const std::size_t end = text.find("-->", at + 4);
      if (end == std::string_view::npos) return more("a comment");
      *pos = end + 3;
      return Event::kMore;
    }
    if (starts("<![CDATA[", &wait)) {
      if (wait == Event::kMore || !error_.empty()) return wait;
      const std::size_t end = text.find("]]>", at + 9);
      if (end == std::string_view::npos) return more("a CDATA section");
      *pos = end + 3;
      if (column_depth_ == 0) return Event::kMore;
      raw_ = text.substr(at + 9, end - at - 9);
      return Event::kCdata;
    }
    if (starts("<!DOCTYPE", &wait)) {
      if (wait == Event::kMore || !error_.empty()) return wait;
      if (!open_.empty()) return Fail("a document type inside an element");
      // Counts square brackets, so the closing angle brackets of declarations in an internal
      // subset, at depth 1, do not end the document type. Quoted strings are jumped over, as they
      // may hold brackets.
      int depth = 0;
      for (std::size_t i = at + 9; i < size; ++i) {
        const char d = b[i];
        if (d == '"' || d == '\'') {
          const std::size_t q = text.find(d, i + 1);
          if (q == std::string_view::npos) break;
          i = q;
        } else if (d == '[') {
          ++depth;
        } else if (d == ']') {
          --depth;
        } else if (d == '>' && depth <= 0) {
          *pos = i + 1;
          return Event::kMore;
        }
      }
      return more("the document type");
    }
    return Fail("unrecognised markup");
  }
  if (IsNameStart(c)) return StartTag(text, pos, final);
  return Fail("unrecognised markup");
}

RowSetScanner::Event RowSetScanner::StartTag(std::string_view text, std::size_t* pos, bool final) {
  const std::size_t size = text.size();
  const char* const b = text.data();
  auto more = [&] { return final ? Fail("a tag is not closed") : Event::kMore; };
  std::size_t i = *pos + 1;
  while (i < size && IsNameChar(b[i])) ++i;
  // The name may go on in text still to come, so it cannot be judged yet.
  if (i == size) return more();
  const std::string_view name = text.substr(*pos + 1, i - *pos - 1);
  bool empty = false;
  // An attribute must follow white space; the flag is cleared after each value, so two attributes
  // run together are refused.
  bool spaced = false;
  for (;;) {
    if (i == size) return more();
    const char c = b[i];
    if (IsSpace(c)) {
      spaced = true;
      ++i;
    } else if (c == '>') {
      ++i;
      break;
    } else if (c == '/') {
      if (i + 1 == size) return more();
      if (b[i + 1] != '>') return Fail("a start tag is not well formed");
      i += 2;
      empty = true;
      break;
    } else if (IsNameStart(c) && spaced) {
      while (i < size && IsNameChar(b[i])) ++i;
      while (i < size && IsSpace(b[i])) ++i;
      if (i == size) return more();
      if (b[i] != '=') return Fail("an attribute has no value");
      ++i;
      while (i < size && IsSpace(b[i])) ++i;
      if (i == size) return more();
      if (b[i] != '"' && b[i] != '\'') return Fail("an attribute value is not quoted");
      // The value runs to the next quote of the same kind, so it may hold the other kind and angle
      // brackets.
      const void* q = std::memchr(b + i + 1, b[i], size - i - 1);
      if (!q) return more();
      i = static_cast<const char*>(q) - b + 1;
      spaced = false;
    } else {
      return Fail("a start tag is not well formed");
    }
  }
  *pos = i;
  // Up to here an incomplete tag has changed no state, so it can be read again safely; from here
  // on the tag is counted exactly once.
  const std::size_t depth = open_.size() + 1;
  Event event = Event::kMore;
  if (depth == 1) {
    if (++roots_ > 1) return Fail("a second document element");
    // Under another document element no row events are given, but the text is still checked to its
    // end.
    root_is_rowset_ = name == "rowset";
  } else if (root_is_rowset_ && !rows_over_) {
    if (row_depth_ == 0) {
      if (name == "row") {
        row_depth_ = depth;
        in_row_ = true;
        event = Event::kRow;
      }
    } else if (!in_row_) {
      // The name is not tested: once the first row has fixed the depth, its following siblings are
      // rows whatever they are called.
      if (depth == row_depth_) {
        in_row_ = true;
        event = Event::kRow;
      }
    } else if (column_depth_ == 0 && depth == row_depth_ + 1) {
      // Elements nested deeper give no events of their own, so their text falls to this column.
      // name_ is a view into the caller's text and is good only while that text is.
      column_depth_ = depth;
      name_ = name;
      content_begin_ = i;
      event = Event::kColumn;
    }
  }
  if (empty) {
    pending_close_ = true;
    // Equal to content_begin_ for an empty column, so its value has length 0.
    pending_at_ = i;
    // With no start event to hand out, the element is closed at once. Otherwise the start goes out
    // now and the following call to Next gives the end.
    if (event == Event::kMore) {
      pending_close_ = false;
      const Event e = Close(depth, i);
      return e;
    }
    return event;
  }
  open_.resize(depth);
  // The name is copied because the caller may drop the start tag's text before the end tag
  // arrives.
  open_.back().assign(name);
  return event;
}

RowSetScanner::Event RowSetScanner::EndTag(std::string_view text, std::size_t* pos, bool final) {
  const std::size_t size = text.size();
  const char* const b = text.data();
  std::size_t i = *pos + 2;
  while (i < size && IsNameChar(b[i])) ++i;
  const std::string_view name = text.substr(*pos + 2, i - *pos - 2);
  while (i < size && IsSpace(b[i])) ++i;
  if (i == size) return final ? Fail("a tag is not closed") : Event::kMore;
  if (b[i] != '>') return Fail("an end tag is not well formed");
  if (open_.empty()) return Fail("an end tag without a start tag");
  if (open_.back() != name) {
    return Fail("the end tag </" + std::string(name) + "> does not match <" + open_.back() + ">");
  }
  // Taken before the pop, so it is the depth of the element being closed.
  const std::size_t depth = open_.size();
  // The content ends where the end tag begins: with a start tag ending at 20 and the end tag at
  // 25, the value spans the 5 characters from 20 to 24.
  const std::size_t at = *pos;
  open_.pop_back();
  *pos = i + 1;
  return Close(depth, at);
}

}  // namespace tarvo::codec
