#include "rowset_stream.h"

#include <cstring>
#include <exception>
#include <new>

namespace tarvo::addin {
namespace {

constexpr char kNotRowSet[] = "load xml error: the service's answer is not a row set";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Runs a handler body; a failure inside it stops the parser (no exception may
// pass through expat's C frames).
template <class F>
void Guard(XML_Parser parser, std::optional<std::string>& error, F&& body) {
  try {
    body();
  } catch (const std::exception& e) {
    if (!error) error = e.what();
    XML_StopParser(parser, XML_FALSE);
  }
}

}  // namespace

RowSetStream::RowSetStream(PayloadSource& payload, const std::vector<std::string>& columns)
    : decoder_(payload), parser_(XML_ParserCreate("UTF-8")) {
  if (!parser_) throw std::bad_alloc();
  for (const std::string& name : columns) {
    std::size_t slot = 0;
    while (slot < names_.size() && names_[slot] != name) ++slot;
    if (slot == names_.size()) names_.push_back(name);
    column_slot_.push_back(slot);
  }
  slots_.resize(names_.size());
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, OnStart, OnEnd);
  XML_SetCharacterDataHandler(parser_, OnText);
  XML_SetCdataSectionHandler(parser_, OnCdataStart, OnCdataEnd);
  XML_SetCommentHandler(parser_, OnMarkup);
  XML_SetProcessingInstructionHandler(parser_, OnProcessingInstruction);
  XML_SetEntityDeclHandler(parser_, OnEntityDecl);
}

RowSetStream::~RowSetStream() { XML_ParserFree(parser_); }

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

bool RowSetStream::HandleStatus(XML_Status status) {
  if (status == XML_STATUS_SUSPENDED) {
    suspended_ = true;
    return true;
  }
  if (status == XML_STATUS_ERROR) {
    // A damaged stream usually shows first as text that is not XML; the
    // decoder reads on to the end so that it is reported (and logged) as the
    // decoding failure it is.
    std::string_view rest;
    PayloadDecoder::Status decoded;
    while ((decoded = decoder_.Next(&rest)) == PayloadDecoder::Status::kText) {
    }
    if (decoded != PayloadDecoder::Status::kEnd) return Fail(kNotRowSet);
    if (handler_error_) return Fail(std::string(kNotRowSet) + ": " + *handler_error_);
    return Fail(std::string(kNotRowSet) + ": " + XML_ErrorString(XML_GetErrorCode(parser_)) +
                " at line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
                std::to_string(XML_GetCurrentColumnNumber(parser_) + 1));
  }
  if (final_fed_) done_ = true;
  return true;
}

bool RowSetStream::Advance() {
  row_ready_ = false;
  while (!done_) {
    if (suspended_) {
      suspended_ = false;
      if (!HandleStatus(XML_ResumeParser(parser_))) return false;
    } else {
      std::string_view piece;
      switch (decoder_.Next(&piece)) {
        case PayloadDecoder::Status::kText: {
          void* buffer = XML_GetBuffer(parser_, static_cast<int>(piece.size()));
          if (!buffer) throw std::bad_alloc();
          std::memcpy(buffer, piece.data(), piece.size());
          if (!HandleStatus(XML_ParseBuffer(parser_, static_cast<int>(piece.size()), XML_FALSE)))
            return false;
          break;
        }
        case PayloadDecoder::Status::kEnd:
          final_fed_ = true;
          if (!HandleStatus(XML_ParseBuffer(parser_, 0, XML_TRUE))) return false;
          break;
        case PayloadDecoder::Status::kNotBase64:
        case PayloadDecoder::Status::kUnzipError:
          return Fail(kNotRowSet);
      }
    }
    if (row_ready_) return true;
  }
  return false;
}

int RowSetStream::FindSlot(const char* name) {
  const std::size_t n = names_.size();
  // Columns usually come in the model's order.
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t i = slot_hint_ + k;
    if (i >= n) i -= n;
    if (std::strcmp(names_[i].c_str(), name) == 0) {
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

void RowSetStream::Abort(std::string reason) {
  if (!handler_error_) handler_error_ = std::move(reason);
  XML_StopParser(parser_, XML_FALSE);
}

void RowSetStream::OnStart(void* p, const XML_Char* name, const XML_Char**) {
  auto* self = static_cast<RowSetStream*>(p);
  Guard(self->parser_, self->handler_error_, [&] {
    ++self->depth_;
    self->FlushRun();
    if (self->depth_ == 1) {
      self->root_is_rowset_ = std::strcmp(name, "rowset") == 0;
      return;
    }
    if (!self->root_is_rowset_ || self->rows_over_) return;
    if (self->row_depth_ == 0) {
      if (std::strcmp(name, "row") == 0) {
        self->row_depth_ = self->depth_;
        self->BeginRow();
      }
      return;
    }
    if (!self->in_row_) {
      if (self->depth_ == self->row_depth_) self->BeginRow();
      return;
    }
    if (self->column_depth_ == 0 && self->depth_ == self->row_depth_ + 1) {
      const int slot = self->FindSlot(name);
      if (slot >= 0 && !self->slots_[slot].present) {
        self->slots_[slot].present = true;
        self->column_depth_ = self->depth_;
        self->capture_ = slot;
      }
    }
  });
}

void RowSetStream::OnEnd(void* p, const XML_Char*) {
  auto* self = static_cast<RowSetStream*>(p);
  self->FlushRun();
  if (self->column_depth_ == self->depth_) {
    self->column_depth_ = 0;
    self->capture_ = -1;
  } else if (self->in_row_ && self->depth_ == self->row_depth_) {
    self->in_row_ = false;
    self->row_ready_ = true;
    XML_StopParser(self->parser_, XML_TRUE);
  } else if (self->row_depth_ != 0 && self->depth_ == self->row_depth_ - 1) {
    self->rows_over_ = true;
  }
  --self->depth_;
}

void RowSetStream::OnText(void* p, const XML_Char* s, int len) {
  auto* self = static_cast<RowSetStream*>(p);
  if (self->capture_ < 0) return;
  Guard(self->parser_, self->handler_error_, [&] {
    std::string& value = self->slots_[self->capture_].value;
    if (self->in_cdata_ || self->run_is_text_) {
      value.append(s, static_cast<std::size_t>(len));
      return;
    }
    // A reference (&#32;) is text even when it stands for white space.
    int offset = 0, size = 0;
    const char* raw = XML_GetInputContext(self->parser_, &offset, &size);
    bool text = raw && offset < size && raw[offset] == '&';
    for (int i = 0; i < len && !text; ++i) text = !IsSpace(s[i]);
    if (!text) {
      self->run_.append(s, static_cast<std::size_t>(len));
      return;
    }
    value += self->run_;
    value.append(s, static_cast<std::size_t>(len));
    self->run_.clear();
    self->run_is_text_ = true;
  });
}

void RowSetStream::OnCdataStart(void* p) {
  auto* self = static_cast<RowSetStream*>(p);
  self->FlushRun();
  self->in_cdata_ = true;
}

void RowSetStream::OnCdataEnd(void* p) {
  auto* self = static_cast<RowSetStream*>(p);
  self->in_cdata_ = false;
}

void RowSetStream::OnMarkup(void* p, const XML_Char*) { static_cast<RowSetStream*>(p)->FlushRun(); }

void RowSetStream::OnProcessingInstruction(void* p, const XML_Char*, const XML_Char*) {
  static_cast<RowSetStream*>(p)->FlushRun();
}

void RowSetStream::OnEntityDecl(void* p, const XML_Char* name, int, const XML_Char*, int,
                                const XML_Char*, const XML_Char*, const XML_Char*,
                                const XML_Char*) {
  static_cast<RowSetStream*>(p)->Abort(std::string("the row set declares the entity ") + name);
}

}  // namespace tarvo::addin
