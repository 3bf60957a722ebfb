#include "rowset_stream.h"

#include <algorithm>
#include <cstring>

namespace tarvo::addin {
namespace {

constexpr char kNotRowSet[] = "load xml error: the service's answer is not a row set";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool IsNameChar(char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Appends cp as UTF-8 the way the document reader writes a numeric
// reference (no check of the range).
void AppendCodePoint(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The reference at raw[k] ('&'): its character in *cp and the index after
// it, or 0 when it is not one (then the '&' is text).
std::size_t Reference(std::string_view raw, std::size_t k, std::uint32_t* cp) {
  auto at = [&](std::size_t i) { return i < raw.size() ? raw[i] : '\0'; };
  std::size_t j = k + 1;
  if (at(j) == '#') {
    const bool hex = at(j + 1) == 'x';
    j += hex ? 2 : 1;
    if (at(j) == ';') return 0;
    std::uint32_t v = 0;
    for (;; ++j) {
      const char c = at(j);
      if (c >= '0' && c <= '9') {
        v = v * (hex ? 16 : 10) + static_cast<std::uint32_t>(c - '0');
      } else if (hex && ((c | ' ') >= 'a' && (c | ' ') <= 'f')) {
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
    if (raw.substr(j, n.name.size()) == n.name) {
      *cp = static_cast<unsigned char>(n.c);
      return j + n.name.size();
    }
  }
  return 0;
}

}  // namespace

RowSetStream::RowSetStream(codec::PayloadSource& payload, const std::vector<std::string>& columns)
    : decoder_(payload) {
  for (const std::string& name : columns) {
    std::size_t slot = 0;
    while (slot < names_.size() && names_[slot] != name) ++slot;
    if (slot == names_.size()) names_.push_back(name);
    column_slot_.push_back(slot);
  }
  slots_.resize(names_.size());
}

bool RowSetStream::Open() {
  opened_ = true;
  first_result_ = Advance();
  first_pending_ = true;
  return first_result_ || !error_;
}

bool RowSetStream::Next() {
  if (!opened_) Open();
  if (first_pending_) {
    first_pending_ = false;
    return first_result_;
  }
  return Advance();
}

const std::string* RowSetStream::Value(std::size_t c) const {
  const Slot& slot = slots_[column_slot_[c]];
  return slot.present ? &slot.value : nullptr;
}

bool RowSetStream::Fail(std::string reason) {
  if (!error_) error_ = std::move(reason);
  done_ = true;
  return false;
}

RowSetStream::Step RowSetStream::Malformed(const std::string& what) {
  // A damaged stream usually shows first as text that is not XML; the
  // decoder reads on to the end so that it is reported (and logged) as the
  // decoding failure it is.
  std::string_view rest;
  codec::PayloadDecoder::Status status;
  while ((status = decoder_.Next(&rest)) == codec::PayloadDecoder::Status::kText) {
  }
  if (status != codec::PayloadDecoder::Status::kEnd) {
    Fail(kNotRowSet);
  } else {
    Fail(std::string(kNotRowSet) + ": " + what + " at character " +
         std::to_string(consumed_ + pos_ + 1));
  }
  return Step::kFailed;
}

bool RowSetStream::Fetch() {
  if (text_done_) return false;
  std::string_view piece;
  switch (decoder_.Next(&piece)) {
    case codec::PayloadDecoder::Status::kText:
      break;
    case codec::PayloadDecoder::Status::kEnd:
      text_done_ = true;
      return false;
    default:
      text_done_ = true;
      return Fail(kNotRowSet);
  }
  if (pos_ > 0) {
    consumed_ += pos_;
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  // A NUL character ends the text for the reader; the decoder still reads
  // the rest (Finish), so a damaged tail is found.
  if (const void* nul = std::memchr(piece.data(), '\0', piece.size())) {
    piece = piece.substr(0, static_cast<const char*>(nul) - piece.data());
    text_done_ = true;
    at_nul_ = true;
  }
  buffer_.append(piece);
  return true;
}

bool RowSetStream::Finish() {
  done_ = true;
  if (at_nul_) {
    std::string_view rest;
    codec::PayloadDecoder::Status status;
    while ((status = decoder_.Next(&rest)) == codec::PayloadDecoder::Status::kText) {
    }
    if (status != codec::PayloadDecoder::Status::kEnd) return Fail(kNotRowSet);
  }
  if (!open_.empty()) {
    return Fail(std::string(kNotRowSet) + ": the element <" + open_.back() + "> is not closed");
  }
  if (roots_ == 0) return Fail(std::string(kNotRowSet) + ": there is no document element");
  return false;
}

bool RowSetStream::Advance() {
  while (!done_) {
    Step step = pos_ < buffer_.size() ? Token() : Step::kMore;
    if (step == Step::kRowEnd) return true;
    if (step == Step::kFailed) return false;
    if (step == Step::kToken) continue;
    if (text_done_) return Finish();
    // Read on until the unparsed text has doubled, so a long token is
    // scanned a few times only.
    const std::size_t need = std::max<std::size_t>(1, 2 * (buffer_.size() - pos_));
    const std::size_t start = buffer_.size() - pos_;
    while (Fetch() && buffer_.size() - pos_ < start + need) {
    }
    if (error_) return false;
  }
  return false;
}

RowSetStream::Step RowSetStream::Token() {
  const std::size_t size = buffer_.size();
  const char* const b = buffer_.data();
  if (b[pos_] != '<') {
    const void* lt = std::memchr(b + pos_, '<', size - pos_);
    if (!lt && !text_done_) return Step::kMore;
    return Text(lt ? static_cast<const char*>(lt) - b : size);
  }
  // The start of a tag decides what it is; wait until enough of it is here.
  auto starts = [&](std::string_view prefix) {
    return std::string_view(b + pos_, std::min(size - pos_, prefix.size())) ==
           prefix.substr(0, std::min(size - pos_, prefix.size()));
  };
  auto complete = [&](std::string_view prefix) { return size - pos_ >= prefix.size(); };
  if (size - pos_ < 2) return text_done_ ? Malformed("a tag is not closed") : Step::kMore;
  const char c = b[pos_ + 1];
  if (c == '/') return EndTag();
  if (c == '?') {
    if (size - pos_ < 3) return text_done_ ? Malformed("a tag is not closed") : Step::kMore;
    if (!IsNameStart(b[pos_ + 2])) return Malformed("a processing instruction has no target");
    return SkipTo("?>", pos_ + 2, "a processing instruction");
  }
  if (c == '!') {
    for (std::string_view prefix : {std::string_view("<!--"), std::string_view("<![CDATA["),
                                    std::string_view("<!DOCTYPE")}) {
      if (!starts(prefix)) continue;
      if (!complete(prefix)) return text_done_ ? Malformed("a tag is not closed") : Step::kMore;
      if (prefix == "<!--") return SkipTo("-->", pos_ + 4, "a comment");
      if (prefix == "<!DOCTYPE") return Doctype();
      const std::size_t from = pos_ + prefix.size();
      const std::size_t end = buffer_.find("]]>", from);
      if (end == std::string::npos) {
        return text_done_ ? Malformed("a CDATA section is not closed") : Step::kMore;
      }
      if (capture_ >= 0) {
        AppendDecoded(std::string_view(b + from, end - from), slots_[capture_].value, true);
      }
      pos_ = end + 3;
      return Step::kToken;
    }
    return Malformed("unrecognised markup");
  }
  if (IsNameStart(c)) return StartTag();
  return Malformed("unrecognised markup");
}

RowSetStream::Step RowSetStream::Text(std::size_t end) {
  const std::string_view raw(buffer_.data() + pos_, end - pos_);
  pos_ = end;
  // Text outside the document element, and text that is only white space,
  // is no part of any value.
  if (capture_ < 0 || std::all_of(raw.begin(), raw.end(), IsSpace)) return Step::kToken;
  AppendDecoded(raw, slots_[capture_].value, false);
  return Step::kToken;
}

void RowSetStream::AppendDecoded(std::string_view raw, std::string& out, bool cdata) {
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
        // The document reader's values end at a NUL character.
        if (cp == 0) return;
        AppendCodePoint(cp, out);
        i = from = after;
        continue;
      }
    }
    ++i;
  }
  out.append(raw, from, raw.size() - from);
}

RowSetStream::Step RowSetStream::SkipTo(std::string_view terminator, std::size_t from,
                                        const char* what) {
  const std::size_t end = buffer_.find(terminator, from);
  if (end == std::string::npos) {
    return text_done_ ? Malformed(std::string(what) + " is not closed") : Step::kMore;
  }
  pos_ = end + terminator.size();
  return Step::kToken;
}

RowSetStream::Step RowSetStream::Doctype() {
  if (!open_.empty()) return Malformed("a document type inside an element");
  int depth = 0;
  for (std::size_t i = pos_ + 9; i < buffer_.size(); ++i) {
    const char c = buffer_[i];
    if (c == '"' || c == '\'') {
      const std::size_t q = buffer_.find(c, i + 1);
      if (q == std::string::npos) break;
      i = q;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      --depth;
    } else if (c == '>' && depth <= 0) {
      pos_ = i + 1;
      return Step::kToken;
    }
  }
  return text_done_ ? Malformed("the document type is not closed") : Step::kMore;
}

RowSetStream::Step RowSetStream::StartTag() {
  const std::size_t size = buffer_.size();
  const char* const b = buffer_.data();
  auto more = [&] { return text_done_ ? Malformed("a tag is not closed") : Step::kMore; };
  std::size_t i = pos_ + 1;
  while (i < size && IsNameChar(b[i])) ++i;
  if (i == size) return more();
  const std::string_view name(b + pos_ + 1, i - pos_ - 1);
  bool empty = false;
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
      if (b[i + 1] != '>') return Malformed("a start tag is not well formed");
      i += 2;
      empty = true;
      break;
    } else if (IsNameStart(c) && spaced) {
      while (i < size && IsNameChar(b[i])) ++i;
      while (i < size && IsSpace(b[i])) ++i;
      if (i == size) return more();
      if (b[i] != '=') return Malformed("an attribute has no value");
      ++i;
      while (i < size && IsSpace(b[i])) ++i;
      if (i == size) return more();
      if (b[i] != '"' && b[i] != '\'') return Malformed("an attribute value is not quoted");
      const void* q = std::memchr(b + i + 1, b[i], size - i - 1);
      if (!q) return more();
      i = static_cast<const char*>(q) - b + 1;
      spaced = false;
    } else {
      return Malformed("a start tag is not well formed");
    }
  }

  const std::size_t depth = open_.size() + 1;
  if (depth == 1) {
    if (++roots_ > 1) return Malformed("a second document element");
    root_is_rowset_ = name == "rowset";
  } else if (root_is_rowset_ && !rows_over_) {
    if (row_depth_ == 0) {
      if (name == "row") {
        row_depth_ = depth;
        BeginRow();
      }
    } else if (!in_row_) {
      if (depth == row_depth_) BeginRow();
    } else if (column_depth_ == 0 && depth == row_depth_ + 1) {
      const int slot = FindSlot(name);
      if (slot >= 0 && !slots_[slot].present) {
        slots_[slot].present = true;
        column_depth_ = depth;
        capture_ = slot;
      }
    }
  }
  pos_ = i;
  if (open_.size() < depth) open_.emplace_back();
  open_.resize(depth);
  open_.back().assign(name);
  if (!empty) return Step::kToken;
  // <x/> ends where it starts.
  pos_ = i;
  open_.pop_back();
  if (column_depth_ == depth) {
    column_depth_ = 0;
    capture_ = -1;
  } else if (in_row_ && depth == row_depth_) {
    in_row_ = false;
    return Step::kRowEnd;
  }
  return Step::kToken;
}

RowSetStream::Step RowSetStream::EndTag() {
  const std::size_t size = buffer_.size();
  const char* const b = buffer_.data();
  std::size_t i = pos_ + 2;
  while (i < size && IsNameChar(b[i])) ++i;
  const std::string_view name(b + pos_ + 2, i - pos_ - 2);
  while (i < size && IsSpace(b[i])) ++i;
  if (i == size) return text_done_ ? Malformed("a tag is not closed") : Step::kMore;
  if (b[i] != '>') return Malformed("an end tag is not well formed");
  if (open_.empty()) return Malformed("an end tag without a start tag");
  if (open_.back() != name) {
    return Malformed("the end tag </" + std::string(name) + "> does not match <" + open_.back() +
                     ">");
  }
  const std::size_t depth = open_.size();
  open_.pop_back();
  pos_ = i + 1;
  if (column_depth_ == depth) {
    column_depth_ = 0;
    capture_ = -1;
  } else if (in_row_ && depth == row_depth_) {
    in_row_ = false;
    return Step::kRowEnd;
  } else if (row_depth_ != 0 && depth == row_depth_ - 1) {
    rows_over_ = true;
  }
  return Step::kToken;
}

int RowSetStream::FindSlot(std::string_view name) {
  const std::size_t n = names_.size();
  // Columns usually come in the model's order.
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t i = slot_hint_ + k;
    if (i >= n) i -= n;
    if (names_[i] == name) {
      slot_hint_ = i + 1 == n ? 0 : i + 1;
      return static_cast<int>(i);
    }
  }
  return -1;
}

void RowSetStream::BeginRow() {
  in_row_ = true;
  slot_hint_ = 0;
  for (Slot& s : slots_) {
    s.present = false;
    s.value.clear();
  }
}

}  // namespace tarvo::addin
