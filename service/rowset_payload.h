// The zipped row-set payload, built while the rows are read: the row-set XML
// goes, piece by piece, straight into its UTF-16LE form, which is the only
// whole copy of the text; it becomes a zlib stream (RFC 1950), Base64-encoded
// with CR LF after every 76 characters. Any zlib inflater reads the stream.
// A text of up to kPayloadPieceBytes is compressed in one pass with
// libdeflate when it is complete; a longer one is compressed in pieces of
// about that size by a pool of threads while the rest is still being written
// (service/piecewise_zlib.h), or in one pass as well when the pool is busy
// with another answer.
//
// Not thread-safe; one builder per answer, and one at a time per thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace tarvo::service {

// libdeflate's level 1: on row sets about six times as fast as zlib at its
// default level, its output about 13% larger (within the 15% allowed; level 3
// is no larger than zlib's but takes 70% longer; docs/report-service.md).
inline constexpr int kPayloadCompressionLevel = 1;
// Bytes of UTF-16LE text a piece reaches before it is handed to the pool.
inline constexpr std::size_t kPayloadPieceBytes = std::size_t{256} << 10;

class PiecewiseZlibWriter;

// Receives row-set XML in pieces, each ending on a whole UTF-8 character.
class RowSetSink {
 public:
  virtual void Append(std::string_view utf8) = 0;

 protected:
  ~RowSetSink() = default;
};

// Keeps the XML as UTF-8 text.
class RowSetText final : public RowSetSink {
 public:
  void Append(std::string_view utf8) override { text_ += utf8; }
  std::string& text() { return text_; }

 private:
  std::string text_;
};

// One builder at a time per thread: it writes into a buffer the thread
// keeps for the next answer.
class RowSetPayloadBuilder final : public RowSetSink {
 public:
  RowSetPayloadBuilder();
  ~RowSetPayloadBuilder();
  RowSetPayloadBuilder(const RowSetPayloadBuilder&) = delete;
  RowSetPayloadBuilder& operator=(const RowSetPayloadBuilder&) = delete;
  void Append(std::string_view utf8) override;
  // The payload text. Throws std::bad_alloc when memory runs out.
  std::string Finish();

 private:
  std::string& utf16_;  // the text, or its piece being written
  std::unique_ptr<PiecewiseZlibWriter> pieces_;
  bool in_one_pass_ = false;  // the pool was busy: the whole text stays here
};

// The payload of a whole XML text (UTF-8).
std::string EncodeRowSetPayloadText(std::string_view xml_utf8);

}  // namespace tarvo::service
