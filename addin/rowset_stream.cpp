#include "rowset_stream.h"

#include <algorithm>
#include <cstring>

namespace tarvo::addin {
namespace {

constexpr char kNotRowSet[] = "load xml error: the service's answer is not a row set";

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

bool RowSetStream::DecodesToTheEnd() {
  std::string_view rest;
  codec::PayloadDecoder::Status status;
  while ((status = decoder_.Next(&rest)) == codec::PayloadDecoder::Status::kText) {
  }
  return status == codec::PayloadDecoder::Status::kEnd;
}

bool RowSetStream::Malformed(const std::string& what) {
  // A damaged stream usually shows first as text that is not XML; the
  // decoder reads on to the end so that it is reported (and logged) as the
  // decoding failure it is.
  if (!DecodesToTheEnd()) return Fail(kNotRowSet);
  return Fail(std::string(kNotRowSet) + ": " + what + " (at character " +
              std::to_string(consumed_ + pos_ + 1) + ")");
}

bool RowSetStream::FetchMore() {
  if (pos_ > 0) {
    consumed_ += pos_;
    buffer_.erase(0, pos_);
    pos_ = 0;
  }
  // Until what is unparsed has doubled, so a long token is scanned a few
  // times only.
  const std::size_t target = std::max<std::size_t>(1, 2 * buffer_.size());
  while (!text_done_ && buffer_.size() < target) {
    std::string_view piece;
    switch (decoder_.Next(&piece)) {
      case codec::PayloadDecoder::Status::kText:
        break;
      case codec::PayloadDecoder::Status::kEnd:
        text_done_ = true;
        return true;
      default:
        text_done_ = true;
        return Fail(kNotRowSet);
    }
    // A NUL character ends the document; the decoder still reads the rest
    // at the end, so a damaged tail is found.
    if (const void* nul = std::memchr(piece.data(), '\0', piece.size())) {
      piece = piece.substr(0, static_cast<const char*>(nul) - piece.data());
      text_done_ = at_nul_ = true;
    }
    buffer_.append(piece);
  }
  return true;
}

bool RowSetStream::Advance() {
  using Event = codec::RowSetScanner::Event;
  while (!done_) {
    const Event event = scanner_.Next(buffer_, &pos_, text_done_);
    switch (event) {
      case Event::kRow:
        BeginRow();
        break;
      case Event::kRowEnd:
        capture_ = -1;
        return true;
      case Event::kColumn: {
        const int slot = FindSlot(scanner_.name());
        capture_ = slot >= 0 && !slots_[slot].present ? slot : -1;
        if (capture_ >= 0) slots_[capture_].present = true;
        break;
      }
      case Event::kColumnEnd:
        capture_ = -1;
        break;
      case Event::kText:
      case Event::kCdata:
        if (capture_ >= 0) {
          codec::AppendRowSetText(scanner_.raw(), event == Event::kCdata, slots_[capture_].value);
        }
        break;
      case Event::kMore:
        if (!FetchMore()) return false;
        break;
      case Event::kEnd:
        done_ = true;
        // The decoder is read to its end even where a NUL ended the text.
        if (at_nul_ && !DecodesToTheEnd()) return Fail(kNotRowSet);
        return false;
      case Event::kError:
        return Malformed(scanner_.error());
    }
  }
  return false;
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
  slot_hint_ = 0;
  for (Slot& s : slots_) {
    s.present = false;
    s.value.clear();
  }
}

}  // namespace tarvo::addin
