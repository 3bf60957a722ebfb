// Codec benchmarks on a service answer of about 150,000 rows (about 50 MB of
// UTF-16LE XML, 7-8 MB of Base64 text with CR LF every 76 characters):
//  - Base64 decode against modp_b64 (on the same text without line breaks);
//  - the inflate inside fUnZip_Rst (libdeflate, whole buffer) against zlib's
//    uncompress into an exact-size buffer, at 15,000 and 150,000 rows; the
//    streaming zlib inflate (InflateBounded) against the same;
//  - fUnZip_Rst + load + walk of every row against its parts alone;
//  - peak memory of fUnZip_Rst (and with the load and walk) at 1,500 to
//    1,500,000 rows, measured in a forked child as the growth of its maximum
//    resident set, against the inflated size.
// Run a Release build: build-dir/bin/codec_bench

#include "codec/base64_codec.h"
#include "codec/byte_buffer.h"
#include "codec/inflate.h"
#include "codec/payload.h"
#include "codec/rowset.h"
#include "codec/text.h"
#include "tarvo/CBase64.h"

#include "bench/support/peak_memory.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>
#include <zlib.h>

#include <cstdio>
#include <chrono>
#include <cstring>
#include <map>
#include <malloc.h>
#include <random>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#if TARVO_HAVE_MODP_B64
#include <modp_b64.h>
#endif

namespace {

using tarvo::codec::ByteBuffer;

// Rows in the corpus for the benchmarks that take no size argument.
constexpr int kRows = 150000;

// One generated answer in each form a benchmark starts from. All forms come from the same XML, so
// the timings of different stages and decoders refer to the same content.
struct Corpus {
  std::string xml;    // UTF-8
  std::string utf16;  // inflated payload bytes
  std::vector<std::uint8_t> zipped;
  std::string payload;   // Base64 with CR LF
  std::string stripped;  // Base64 without line breaks
  std::string lf_lines;  // Base64 with LF alone every 76 characters
};

// A random lower-case word with a length from min_len to max_len, both included: for 5 and 8,
// rng() % 4 gives 0 to 3 and so 5 to 8 letters. max_len must not be below min_len.
std::string Word(std::mt19937& rng, int min_len, int max_len) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz";
  std::string w;
  const int len = min_len + static_cast<int>(rng() % (max_len - min_len + 1));
  for (int i = 0; i < len; ++i) w.push_back(kLetters[rng() % 26]);
  return w;
}

// Builds the corpus of a size at the first request and keeps it for the rest of the process. The
// returned reference stays valid, since a std::map does not move its entries when others are
// added. Benchmarks call it before their timed loop, because the first call does all the
// generating and compressing. It takes no lock around the map's contents, so it is meant for one
// thread.
const Corpus& GetCorpus(int rows = kRows) {
  static std::map<int, Corpus> corpora;
  auto [it, fresh] = corpora.try_emplace(rows);
  if (!fresh) return it->second;
  it->second = [rows] {
    Corpus c;
    // The fixed seed gives every run of one build the same text, so results can be compared
    // between runs.
    std::mt19937 rng(42);
    c.xml = "<rowset>";
    for (int i = 0; i < rows; ++i) {
      // The key keeps seven digits at every size used: with 1,500,000 rows the last one is
      // 2499999.
      c.xml += "<row><PK_NO>" + std::to_string(1000000 + i) + "</PK_NO><USER_ID>" +
               Word(rng, 5, 8) + "</USER_ID><NAME>" + Word(rng, 5, 9) + "</NAME><MAIL_TO>" +
               Word(rng, 5, 9) + "@example.com</MAIL_TO><REPORT_CODE>R" +
               std::to_string(rng() % 1000) + "</REPORT_CODE><SUBJECT>Report " +
               std::to_string(rng() % 100000) + "</SUBJECT></row>";
    }
    c.xml += "</rowset>";
    c.utf16 = tarvo::codec::Utf8ToUtf16Le(c.xml);
    c.payload = tarvo::codec::EncodeRowSetPayload(c.xml);
    for (char ch : c.payload) {
      // "AB\r\nCD" becomes "ABCD" in stripped and "AB\nCD" in lf_lines.
      if (ch != '\r' && ch != '\n') c.stripped.push_back(ch);
      if (ch != '\r') c.lf_lines.push_back(ch);
    }
    // Obtained by decoding the payload's own text, so the inflate benchmarks work on exactly the
    // bytes that fUnZip_Rst meets.
    c.zipped = tarvo::CBase64().DecodeBase64Byte(c.stripped);
    // Goes to standard error, so it does not mix with results written to standard output, such as
    // JSON.
    std::fprintf(stderr,
                 "corpus: %d rows, XML %.1f MB UTF-8, %.1f MB UTF-16LE, %.2f MB zlib, "
                 "%.2f MB Base64 with CR LF\n",
                 rows, c.xml.size() / 1e6, c.utf16.size() / 1e6, c.zipped.size() / 1e6,
                 c.payload.size() / 1e6);
    return c;
  }();
  return it->second;
}

// ---- Base64 ----

void BM_Base64Decode_Tarvo(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  // Allocated once outside the loop, so only the decoding is timed.
  ByteBuffer out(tarvo::codec::Base64DecodeCapacity(c.payload.size()));
  for (auto _ : state) {
    auto n = tarvo::codec::DecodeBase64Into(c.payload, out.data());
    benchmark::DoNotOptimize(n);
    // Makes the compiler assume that the buffer is read, so the decoder's writes cannot be dropped
    // as unused.
    benchmark::ClobberMemory();
  }
  // The rate counts Base64 characters read, line breaks included, not bytes produced. A full line
  // is 78 characters with CR LF and yields 57 bytes.
  state.SetBytesProcessed(state.iterations() * c.payload.size());
}
BENCHMARK(BM_Base64Decode_Tarvo)->Unit(benchmark::kMillisecond);

// The same decoder on unbroken text; set against BM_Base64Decode_Tarvo it shows what skipping the
// line breaks costs.
void BM_Base64Decode_TarvoNoLineBreaks(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  ByteBuffer out(tarvo::codec::Base64DecodeCapacity(c.stripped.size()));
  for (auto _ : state) {
    auto n = tarvo::codec::DecodeBase64Into(c.stripped, out.data());
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * c.stripped.size());
}
BENCHMARK(BM_Base64Decode_TarvoNoLineBreaks)->Unit(benchmark::kMillisecond);

// Lines broken by LF alone, as some other writers do.
void BM_Base64Decode_TarvoLfLines(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  ByteBuffer out(tarvo::codec::Base64DecodeCapacity(c.lf_lines.size()));
  for (auto _ : state) {
    auto n = tarvo::codec::DecodeBase64Into(c.lf_lines, out.data());
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * c.lf_lines.size());
}
BENCHMARK(BM_Base64Decode_TarvoLfLines)->Unit(benchmark::kMillisecond);

// The public class returns a new vector each time, so allocation is part of this figure, unlike
// with DecodeBase64Into.
void BM_DecodeBase64Byte(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  tarvo::CBase64 codec;
  for (auto _ : state) {
    auto bytes = codec.DecodeBase64Byte(c.payload);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(state.iterations() * c.payload.size());
}
BENCHMARK(BM_DecodeBase64Byte)->Unit(benchmark::kMillisecond);

#if TARVO_HAVE_MODP_B64
// Runs on the stripped text, because modp_b64 treats line breaks as invalid characters.
void BM_Base64Decode_Modp(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  ByteBuffer out(modp_b64_decode_len(c.stripped.size()) + 1);
  for (auto _ : state) {
    size_t n =
        modp_b64_decode(reinterpret_cast<char*>(out.data()), c.stripped.data(), c.stripped.size());
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * c.stripped.size());
}
BENCHMARK(BM_Base64Decode_Modp)->Unit(benchmark::kMillisecond);
#endif

// ---- Inflate ----

class NullSink final : public tarvo::codec::InflateSink {
 public:
  // Drops the data, so that BM_Inflate_Tarvo times the inflate without any conversion or storing.
  void Write(const std::uint8_t* p, std::size_t n) override { benchmark::DoNotOptimize(p); }
};

// Converts each inflated piece at once, so the UTF-16 text is not held as a whole. The decoder is
// a member because it carries on from one piece to the next; Finish has to be called after the
// last piece.
class UtfSink final : public tarvo::codec::InflateSink {
 public:
  void Write(const std::uint8_t* p, std::size_t n) override { decoder.Feed(p, n, out); }
  tarvo::codec::Utf16LeDecoder decoder;
  std::string out;
};

// The most a stream may inflate to, derived from its compressed size: 1,000 bytes may give 1,010 *
// 1,000 + 12 = 1,010,012. The ull suffix makes the product at least 64 bits wide; 5,000,000
// compressed bytes already give more than 32 bits can hold.
std::uint64_t Limit(const Corpus& c) { return 1010ull * c.zipped.size() + 12; }

void BM_Inflate_Tarvo(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  for (auto _ : state) {
    NullSink sink;
    auto s = tarvo::codec::InflateBounded(c.zipped.data(), c.zipped.size(), Limit(c), sink);
    benchmark::DoNotOptimize(s);
  }
  // Counted in inflated bytes, as in BM_Uncompress_ExactBuffer, so the two rates can be compared
  // directly.
  state.SetBytesProcessed(state.iterations() * c.utf16.size());
}
BENCHMARK(BM_Inflate_Tarvo)->Unit(benchmark::kMillisecond);

void BM_Uncompress_ExactBuffer(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  ByteBuffer out(c.utf16.size());
  std::memset(out.data(), 0, c.utf16.size());  // pages touched once, outside the loop
  for (auto _ : state) {
    // uncompress takes the capacity in len and overwrites it with the size produced, so it is set
    // again in every iteration.
    uLongf len = c.utf16.size();
    int code = uncompress(out.data(), &len, c.zipped.data(), c.zipped.size());
    benchmark::DoNotOptimize(code);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * c.utf16.size());
}
BENCHMARK(BM_Uncompress_ExactBuffer)->Unit(benchmark::kMillisecond);

// The inflate inside fUnZip_Rst (libdeflate into a buffer it makes itself,
// bounded by the 1010x rule) against zlib's uncompress into an exact-size
// buffer whose pages were touched before; both in every iteration.
// Counter speedup = uncompress time / InflateWhole time.
void BM_InflateAgainstUncompress(benchmark::State& state) {
  const Corpus& c = GetCorpus(static_cast<int>(state.range(0)));
  ByteBuffer exact(c.utf16.size());
  std::memset(exact.data(), 0, c.utf16.size());
  double ours = 0, zlib = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // Made after t0, so getting the memory for the output counts against InflateWhole. It is
    // released at the end of the iteration, after t2, and so falls into neither time.
    tarvo::codec::PageBuffer out;
    auto s = tarvo::codec::InflateWhole(c.zipped.data(), c.zipped.size(), Limit(c), out);
    benchmark::DoNotOptimize(s);
    const auto t1 = std::chrono::steady_clock::now();
    uLongf len = c.utf16.size();
    int code = uncompress(exact.data(), &len, c.zipped.data(), c.zipped.size());
    benchmark::DoNotOptimize(code);
    const auto t2 = std::chrono::steady_clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    zlib += std::chrono::duration<double>(t2 - t1).count();
    // Only the InflateWhole part is reported as the benchmark's time; this takes effect through
    // UseManualTime below. The uncompress time appears in the counters alone.
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["inflate_whole_ms"] = ours / n * 1e3;
  state.counters["uncompress_ms"] = zlib / n * 1e3;
  // A ratio of the two sums, so the iteration count cancels out: 10 ms against 25 ms gives 2.5.
  state.counters["speedup"] = zlib / ours;
}
BENCHMARK(BM_InflateAgainstUncompress)
    ->Arg(15000)
    ->Arg(150000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Inflate and UTF-16LE -> UTF-8 as fUnZip_Rst does them, without Base64.
void BM_InflateToUtf8_Tarvo(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  for (auto _ : state) {
    UtfSink sink;
    // An estimate that avoids most regrowth; the string still grows if it is too small. At 150,000
    // rows about 5.5 MB compressed reserves about 27 MB, near half of the 50 MB of UTF-16.
    sink.out.reserve(c.zipped.size() * 5);
    auto s = tarvo::codec::InflateBounded(c.zipped.data(), c.zipped.size(), Limit(c), sink);
    // Has to come after the inflate and before the text is used, since it completes the
    // conversion.
    sink.decoder.Finish(sink.out);
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(sink.out.data());
  }
  state.SetBytesProcessed(state.iterations() * c.utf16.size());
}
BENCHMARK(BM_InflateToUtf8_Tarvo)->Unit(benchmark::kMillisecond);

// The conversion alone over one whole buffer, which helps to split the time of
// BM_InflateToUtf8_Tarvo into its parts.
void BM_Utf16ToUtf8(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  for (auto _ : state) {
    std::string s = tarvo::codec::Utf16LeToUtf8(
        reinterpret_cast<const std::uint8_t*>(c.utf16.data()), c.utf16.size());
    benchmark::DoNotOptimize(s.data());
  }
  state.SetBytesProcessed(state.iterations() * c.utf16.size());
}
BENCHMARK(BM_Utf16ToUtf8)->Unit(benchmark::kMillisecond);

// ---- Whole answer ----

std::size_t Walk(const tarvo::codec::RowSetReader& reader) {
  // Touches two columns of every row and returns the sum of their lengths, so the reading has a
  // result the compiler cannot discard. The columns are used without a test because GetCorpus
  // writes both into each row; another document would need one.
  std::size_t total = 0;
  for (auto row = reader.FirstRow(); row; row = row->Next()) {
    total += row->Column("PK_NO")->size() + row->Column("MAIL_TO")->size();
  }
  return total;
}

void BM_UnZipLoadWalk_Tarvo(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  for (auto _ : state) {
    // Made anew in every iteration, so building and releasing the loaded document are part of the
    // time.
    tarvo::codec::RowSetReader reader;
    const bool ok = reader.Adopt(tarvo::codec::fUnZip_Rst(c.payload));
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(Walk(reader));
  }
  state.SetBytesProcessed(state.iterations() * c.utf16.size());
}
BENCHMARK(BM_UnZipLoadWalk_Tarvo)->Unit(benchmark::kMillisecond);

// The first step of BM_UnZipLoadWalk_Tarvo alone; the difference between the two is the cost of
// the load and the walk.
void BM_UnZipRst_Tarvo(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  for (auto _ : state) {
    std::string xml = tarvo::codec::fUnZip_Rst(c.payload);
    benchmark::DoNotOptimize(xml.data());
  }
  state.SetBytesProcessed(state.iterations() * c.utf16.size());
}
BENCHMARK(BM_UnZipRst_Tarvo)->Unit(benchmark::kMillisecond);

// The parts alone, each with the fastest plain tool and buffers prepared
// outside the timing: modp_b64 on the stripped text, uncompress into an
// exact-size buffer, the UTF-16LE -> UTF-8 conversion, a pugixml parse in place.
void BM_PartsAlone(benchmark::State& state) {
  const Corpus& c = GetCorpus();
  ByteBuffer b64(c.zipped.size() + 16);
  ByteBuffer raw(c.utf16.size());
  // Touches the pages beforehand, so that the first iteration does not pay for mapping them.
  std::memset(raw.data(), 0, c.utf16.size());
  std::string parse_copy;
  for (auto _ : state) {
#if TARVO_HAVE_MODP_B64
    size_t n =
        modp_b64_decode(reinterpret_cast<char*>(b64.data()), c.stripped.data(), c.stripped.size());
#else
    // Without modp_b64 the project's own decoder takes its place, so figures from the two kinds of
    // build are not comparable. The result is used unchecked because the text comes from GetCorpus
    // and is valid Base64.
    size_t n = *tarvo::codec::DecodeBase64Into(c.stripped, b64.data());
#endif
    uLongf len = c.utf16.size();
    uncompress(raw.data(), &len, b64.data(), n);
    // Uses len as uncompress left it, which is the number of bytes really produced.
    std::string xml = tarvo::codec::Utf16LeToUtf8(raw.data(), len);
    pugi::xml_document doc;
    auto r =
        doc.load_buffer_inplace(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * c.utf16.size());
}
BENCHMARK(BM_PartsAlone)->Unit(benchmark::kMillisecond);

// ---- Peak memory ----

using tarvo::bench::PeakGrowthKb;
using tarvo::bench::StatusKb;

void BM_PeakMemory(benchmark::State& state) {
  // The corpus is ready before PeakGrowthKb forks, so its memory is there from the start and is
  // not counted as growth.
  const Corpus& c = GetCorpus(static_cast<int>(state.range(0)));
  long unzip = 0, whole = 0;
  for (auto _ : state) {
    // The work runs in a child process, so nothing it computes comes back but the growth in KB.
    // Each of the two measurements has a child of its own, so the peak of the first cannot hide
    // that of the second.
    unzip = PeakGrowthKb([&] {
      std::string xml = tarvo::codec::fUnZip_Rst(c.payload);
      benchmark::DoNotOptimize(xml.data());
    });
    whole = PeakGrowthKb([&] {
      tarvo::codec::RowSetReader reader;
      reader.Adopt(tarvo::codec::fUnZip_Rst(c.payload));
      benchmark::DoNotOptimize(Walk(reader));
    });
  }
  state.counters["inflated_MB"] = c.utf16.size() / 1e6;
  state.counters["unzip_peak_MB"] = unzip * 1024 / 1e6;
  // The peak as a multiple of the inflated size: 51,200 KB are 52,428,800 bytes, which for 50 MB
  // inflated gives about 1.05.
  state.counters["unzip_x_inflated"] = unzip * 1024.0 / c.utf16.size();
  state.counters["load_walk_peak_MB"] = whole * 1024 / 1e6;
  state.counters["load_walk_x_inflated"] = whole * 1024.0 / c.utf16.size();
}
// One iteration is enough, as the counters carry the result and each would only hold the last
// iteration's value. The time shown includes the forks and says little.
BENCHMARK(BM_PeakMemory)
    ->Arg(1500)
    ->Arg(15000)
    ->Arg(150000)
    ->Arg(1500000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which reads the library's options, so --benchmark_filter=BM_PeakMemory runs that
// benchmark alone.
BENCHMARK_MAIN();
