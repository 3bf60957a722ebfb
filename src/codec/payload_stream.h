// The report service's answer decoded as it is read (fUnZip_Rst for callers
// that must not hold the answer's text whole): the zipped row-set
// payload (Base64 text, CR and LF ignored, of one zlib stream, RFC 1950, of
// the row-set XML as UTF-16LE) turned into UTF-8 XML a piece at a time, so
// neither the decoded bytes nor the inflated text is ever held whole.
//
// The rules are those of the component's fUnZip_Rst: the text must be Base64
// throughout (bytes after the end of the zlib stream are read and ignored),
// and the stream may inflate to at most 1010 x (decoded bytes) + 12 bytes.
// Since the number of decoded bytes is known exactly only at the end, a
// stream is stopped as soon as its output passes the bound for the most bytes
// the text's length allows, and checked against the exact bound at the end;
// the memory used is a few hundred KiB whatever the stream holds.
//
// Failures are logged with the component's lines ("Unzip Error", "fUnZip_Rst:
// the payload is not Base64 text"). Not thread-safe; one decoder per answer.
#pragma once

#include "codec/inflate.h"
#include "codec/text.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::codec {

// The payload text, read front to back.
class PayloadSource {
 public:
  virtual ~PayloadSource() = default;
  // The number of characters of the whole text.
  virtual std::uint64_t size() const = 0;
  // Copies the next characters, at most n, to out and returns how many; 0 at
  // the end. Throws std::exception with a description when it cannot read.
  virtual std::size_t Read(char* out, std::size_t n) = 0;
};

// A payload held in memory.
std::unique_ptr<PayloadSource> StringPayload(std::string text);
// A payload held by the caller, which keeps it alive and unchanged while the
// source is read.
std::unique_ptr<PayloadSource> ViewPayload(std::string_view text);

class PayloadDecoder {
 public:
  enum class Status {
    kText,       // *piece holds the next UTF-8 text
    kEnd,        // the whole row set has been handed out
    kNotBase64,  // the payload is not Base64 text (logged)
    kUnzipError  // not one zlib stream, damaged, truncated or too large (logged)
  };

  explicit PayloadDecoder(PayloadSource& source);
  ~PayloadDecoder();
  PayloadDecoder(const PayloadDecoder&) = delete;
  PayloadDecoder& operator=(const PayloadDecoder&) = delete;

  // The next piece of the XML (valid until the next call), or the end, or the
  // failure, which every later call repeats. Throws std::bad_alloc when
  // memory runs out and what the source throws.
  Status Next(std::string_view* piece);

 private:
  // Reads and Base64-decodes the next piece of text into bytes_ and hands
  // it to the inflater; false at the end of the text or on text that is not
  // Base64 (failed_base64_).
  bool DecodeMore();
  // Reads the rest of the text after the stream (or a failure): it must be
  // Base64 too, and its bytes count towards the bound.
  void DecodeRest();
  Status Fail(Status status);

  PayloadSource& source_;
  std::vector<char> text_;        // text read, not yet decoded (starts with the carry)
  std::size_t carry_ = 0;         // characters at the front of text_ held for the next group
  std::vector<std::uint8_t> bytes_;
  std::vector<std::uint8_t> out_;  // inflated UTF-16LE
  std::string utf8_;
  Utf16LeDecoder utf16_;
  Inflater inflater_;
  bool source_done_ = false;
  bool stream_done_ = false;
  bool failed_base64_ = false;
  Status final_ = Status::kText;  // set once the outcome is known
  std::uint64_t decoded_ = 0;     // Base64 bytes decoded so far
  std::uint64_t inflated_ = 0;
  std::uint64_t upper_limit_ = 0;  // the bound for the most bytes the text allows
};

}  // namespace tarvo::codec
