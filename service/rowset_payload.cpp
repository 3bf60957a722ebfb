#include "service/rowset_payload.h"

#include "codec/base64_codec.h"
#include "codec/text.h"
#include "service/piecewise_zlib.h"

#include <libdeflate.h>

#include <memory>
#include <new>

namespace tarvo::service {
namespace {

constexpr std::size_t kPayloadLineLength = 76;

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Buffers a worker thread keeps between answers, so that a large answer does
// not take fresh pages from the system every time; larger ones are given back.
constexpr std::size_t kKeptBufferBytes = std::size_t{8} << 20;

std::string& ThreadTextBuffer() {
  thread_local std::string buffer;
  return buffer;
}

// The compressed bytes: written by the compressor, so never cleared first.
struct ZipBuffer {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t capacity = 0;
};

ZipBuffer& ThreadZipBuffer(std::size_t n) {
  thread_local ZipBuffer buffer;
  if (buffer.capacity < n) {
    buffer.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(n);
    buffer.capacity = n;
  }
  return buffer;
}

void GiveBack(ZipBuffer& buffer) {
  if (buffer.capacity > kKeptBufferBytes) buffer = ZipBuffer();
}

void GiveBack(std::string& buffer) {
  buffer.clear();
  if (buffer.capacity() > kKeptBufferBytes) std::string().swap(buffer);
}

// A compressor holds some hundred KiB of tables; each worker thread keeps one.
libdeflate_compressor* ThreadCompressor() {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(kPayloadCompressionLevel));
  if (!compressor) throw std::bad_alloc();
  return compressor.get();
}

std::string Base64Lines(const std::uint8_t* bytes, std::size_t n) {
  std::string text;
  text.reserve((n + 2) / 3 * 4 * 78 / 76 + 4);
  codec::EncodeBase64Append(bytes, n, codec::kBase64Alphabet, kPayloadLineLength, text);
  return text;
}

}  // namespace

RowSetPayloadBuilder::RowSetPayloadBuilder() : utf16_(ThreadTextBuffer()) { utf16_.clear(); }

RowSetPayloadBuilder::~RowSetPayloadBuilder() { GiveBack(utf16_); }

void RowSetPayloadBuilder::Append(std::string_view utf8) {
  if (utf16_.size() >= kPayloadPieceBytes && !in_one_pass_) {
    if (!pieces_) pieces_ = PiecewiseZlibWriter::TryStart();
    if (pieces_) {
      pieces_->Add(utf16_);
      utf16_.reserve(kPayloadPieceBytes + kPayloadPieceBytes / 8);
    } else {
      in_one_pass_ = true;
    }
  }
  codec::AppendUtf16Le(utf8, utf16_);
}

std::string RowSetPayloadBuilder::Finish() {
  if (pieces_) {
    const std::string zipped = pieces_->Finish(utf16_);
    pieces_.reset();
    GiveBack(utf16_);
    return Base64Lines(reinterpret_cast<const std::uint8_t*>(zipped.data()), zipped.size());
  }
  libdeflate_compressor* compressor = ThreadCompressor();
  const std::size_t bound = libdeflate_zlib_compress_bound(compressor, utf16_.size());
  ZipBuffer& zipped = ThreadZipBuffer(bound);
  const std::size_t n =
      libdeflate_zlib_compress(compressor, utf16_.data(), utf16_.size(), zipped.bytes.get(), bound);
  // The bound always suffices; 0 would mean it did not.
  if (n == 0) throw std::bad_alloc();
  GiveBack(utf16_);
  std::string text = Base64Lines(zipped.bytes.get(), n);
  GiveBack(zipped);
  return text;
}

std::string EncodeRowSetPayloadText(std::string_view xml_utf8) {
  RowSetPayloadBuilder builder;
  builder.Append(xml_utf8);
  return builder.Finish();
}

}  // namespace tarvo::service
