// Compression of the row-set payload: zlib at its default level (the anchor)
// against libdeflate at several levels, on the UTF-16LE text of a
// 10,000-row select and of a one-row job query as the service writes them.
// BM_PayloadInPieces writes the 10,000 rows one at a time through the
// service's payload builder, which compresses them in pieces on its pool.
// Each run reports bytes_per_second and size_vs_zlib (compressed size divided
// by zlib's at its default level on the same text).
//
// Run: build/bin/tarvo_service_payload_bench
#include "codec/text.h"
#include "service/rowset_payload.h"

#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <string>
#include <vector>

namespace {

std::string Row(int i) {
  return "<row><ROW_NO>" + std::to_string(i) + "</ROW_NO><COL1>item " + std::to_string(i) +
         "</COL1><COL2>" + std::to_string(i * 1.5) + "</COL2><COL3>text with &lt;markup&gt; "
         "&amp; more " + std::to_string(i) + "</COL3></row>";
}

std::string TenThousandRows() {
  std::string xml = "<rowset>";
  for (int i = 1; i <= 10000; ++i) xml += Row(i);
  return xml + "</rowset>";
}

std::string JobRow() {
  return "<rowset><row><PK_NO>501</PK_NO><USER_ID/><USER_NAME>user501</USER_NAME><NAME>Name "
         "501</NAME><ORG_ID/><ORG_NAME/><LOC_ID/><LOC_NAME/><REPORT_CODE/><ATTACHMENT_FLG>N</"
         "ATTACHMENT_FLG><NEED_MAIL>Y</NEED_MAIL><MAIL_FROM/><MAIL_TO>user501@example.com</"
         "MAIL_TO><MAIL_CC/><MAIL_BCC/><MSG_SUBJECT>Report 501</MSG_SUBJECT><MSG_HEADER/><MSG_BODY>"
         "Body text of the report mail number 501</MSG_BODY><MSG_FOOTER/><NEED_FAX>N</NEED_FAX>"
         "<FAX_NUMBER/><RESULT_TYPE>0</RESULT_TYPE><CREATE_TIME>2026-12-24 10:00:00</CREATE_TIME>"
         "<FAIL_COUNT>0</FAIL_COUNT><LAST_MESSAGE/></row></rowset>";
}

const std::string& Text(int which) {
  static const std::string big = tarvo::codec::Utf8ToUtf16Le(TenThousandRows());
  static const std::string small = tarvo::codec::Utf8ToUtf16Le(JobRow());
  return which == 0 ? big : small;
}

size_t ZlibSize(const std::string& text) {
  uLongf len = compressBound(text.size());
  std::string out(len, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &len,
            reinterpret_cast<const Bytef*>(text.data()), text.size(), Z_DEFAULT_COMPRESSION);
  return len;
}

void BM_Zlib(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  size_t size = 0;
  for (auto _ : state) size = ZlibSize(text);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["size_vs_zlib"] = 1.0;
  state.counters["compressed_bytes"] = static_cast<double>(size);
}

void BM_Libdeflate(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  libdeflate_compressor* c = libdeflate_alloc_compressor(static_cast<int>(state.range(1)));
  std::string out(libdeflate_zlib_compress_bound(c, text.size()), '\0');
  size_t size = 0;
  for (auto _ : state)
    size = libdeflate_zlib_compress(c, text.data(), text.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["size_vs_zlib"] = static_cast<double>(size) / static_cast<double>(ZlibSize(text));
  state.counters["compressed_bytes"] = static_cast<double>(size);
}

// Bytes of the zlib stream inside a payload (Base64 with CR LF line ends).
size_t ZlibBytes(const std::string& payload) {
  size_t chars = 0, pad = 0;
  for (char c : payload) {
    if (c == '=') ++pad;
    if (c != '\r' && c != '\n') ++chars;
  }
  return chars / 4 * 3 - pad;
}

void BM_PayloadInPieces(benchmark::State& state) {
  std::vector<std::string> rows;
  for (int i = 1; i <= 10000; ++i) rows.push_back(Row(i));
  size_t size = 0;
  for (auto _ : state) {
    tarvo::service::RowSetPayloadBuilder builder;
    builder.Append("<rowset>");
    for (const std::string& row : rows) builder.Append(row);
    builder.Append("</rowset>");
    size = ZlibBytes(builder.Finish());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Text(0).size()));
  state.counters["size_vs_zlib"] =
      static_cast<double>(size) / static_cast<double>(ZlibSize(Text(0)));
  state.counters["compressed_bytes"] = static_cast<double>(size);
}

// range(0): 0 = 10,000 rows, 1 = the job row; range(1): libdeflate's level.
BENCHMARK(BM_Zlib)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Libdeflate)->ArgsProduct({{0, 1}, {1, 2, 3, 6, 9}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PayloadInPieces)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
