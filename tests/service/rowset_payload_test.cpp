// The row-set payload built in-process: texts around the size at which it is
// compressed in pieces on the pool, and around the pieces' boundaries, decode
// with the component's codec and independently to exactly the text written,
// as the one-pass answer of the same text does; a busy pool, an answer given
// up half-way and several answers at once.
#include "service/rowset_payload.h"

#include "codec/payload.h"
#include "service/piecewise_zlib.h"
#include "tests/service/payload_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tarvo::service_test {
namespace {

using service::kPayloadPieceBytes;
using service::RowSetPayloadBuilder;

// Row-set XML of n UTF-16 code units: rows that repeat with small changes
// (so deflate refers back across pieces), with two-, three- and four-byte
// characters (the last two code units in UTF-16).
std::string RowSet(std::size_t units) {
  std::string rows;
  for (int i = 0; rows.size() < 2 * units; ++i)
    rows += "<row><A>caf\xC3\xA9 " + std::to_string(i * 7919 % 100003) +
            "</A><B>\xE4\xB8\xAD</B><C>\xF0\x9F\x98\x80</C></row>";
  std::string xml;
  std::size_t n = 0;
  for (std::size_t pos = 0; n < units;) {
    const auto lead = static_cast<unsigned char>(rows[pos]);
    const std::size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::size_t char_units = bytes == 4 ? 2 : 1;
    if (n + char_units > units) {
      xml += 'x';
      ++n;
      continue;
    }
    xml.append(rows, pos, bytes);
    n += char_units;
    pos += bytes;
  }
  return xml;
}

// The zlib stream inside a payload (its second byte tells how it was written).
std::string ZlibBytes(const std::string& payload) {
  auto bytes = DecodeBase64(payload);
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or("");
}

// Writes xml in Append calls of at most chunk bytes, each ending on a whole
// character.
std::string Build(const std::string& xml, std::size_t chunk) {
  RowSetPayloadBuilder builder;
  std::size_t pos = 0;
  while (pos < xml.size()) {
    std::size_t end = std::min(xml.size(), pos + chunk);
    while (end < xml.size() && (static_cast<unsigned char>(xml[end]) & 0xC0) == 0x80) ++end;
    builder.Append(std::string_view(xml).substr(pos, end - pos));
    pos = end;
  }
  return builder.Finish();
}

// libdeflate's level 1 writes FLEVEL 0 (0x78 0x01); the pieces zlib's
// level 3, FLEVEL 1 (0x78 0x5E).
constexpr char kOnePass = 0x01;
constexpr char kInPieces = 0x5E;

void ExpectDecodesTo(const std::string& payload, const std::string& xml) {
  EXPECT_TRUE(codec::fUnZip_Rst(payload) == xml);
  const auto independent = DecodePayload(payload);
  ASSERT_TRUE(independent.has_value());
  EXPECT_TRUE(*independent == xml);
}

struct SizeCase {
  std::size_t units;  // UTF-16 code units of the text
  std::size_t chunk;  // largest Append, in UTF-8 bytes
  bool in_pieces;
};

TEST(RowSetPayloadTest, EverySizeDecodesToTheTextWrittenAsTheOnePassAnswerDoes) {
  constexpr std::size_t kPieceUnits = kPayloadPieceBytes / 2;
  const SizeCase cases[] = {
      {0, 64, false},
      {1, 64, false},
      {kPieceUnits - 1, 64, false},
      // A piece is handed on when an Append starts on a full one, so a text
      // of exactly one piece still goes in one pass.
      {kPieceUnits, 1, false},
      {kPieceUnits + 1, 1, true},
      {kPieceUnits + 200, 64, true},
      {2 * kPieceUnits - 1, 64, true},
      {2 * kPieceUnits, 1, true},
      {2 * kPieceUnits + 1, 1, true},
      {5 * kPieceUnits + 4321, 97, true},
      // An Append larger than a piece makes one piece of it.
      {3 * kPieceUnits, kPayloadPieceBytes, true},
      {3 * kPieceUnits, 8 * kPayloadPieceBytes, false},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE("units " + std::to_string(c.units) + ", chunk " + std::to_string(c.chunk));
    const std::string xml = RowSet(c.units);
    const std::string payload = Build(xml, c.chunk);
    const std::string one_pass = service::EncodeRowSetPayloadText(xml);
    ExpectDecodesTo(payload, xml);
    ExpectDecodesTo(one_pass, xml);
    const std::string zlib = ZlibBytes(payload);
    ASSERT_GE(zlib.size(), 2u);
    EXPECT_EQ(zlib[1], c.in_pieces ? kInPieces : kOnePass);
    if (!c.in_pieces) EXPECT_EQ(payload, one_pass);
    EXPECT_EQ(ZlibBytes(one_pass)[1], kOnePass);
  }
}

TEST(RowSetPayloadTest, WhenThePoolServesAnotherAnswerTheTextGoesInOnePass) {
  const std::string xml = RowSet(3 * kPayloadPieceBytes);
  auto other = service::PiecewiseZlibWriter::TryStart();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(service::PiecewiseZlibWriter::TryStart(), nullptr);
  const std::string payload = Build(xml, 100);
  ExpectDecodesTo(payload, xml);
  EXPECT_EQ(ZlibBytes(payload)[1], kOnePass);
  other.reset();
  EXPECT_EQ(ZlibBytes(Build(xml, 100))[1], kInPieces);
}

TEST(RowSetPayloadTest, AnAnswerGivenUpWhilePiecesAreCompressedLeavesThePoolUsable) {
  const std::string xml = RowSet(4 * kPayloadPieceBytes);
  {
    RowSetPayloadBuilder builder;
    for (std::size_t pos = 0; pos < xml.size() / 2; pos += 1000)
      builder.Append(std::string_view(xml).substr(pos, 1000));
  }
  const std::string payload = Build(xml, 100);
  ExpectDecodesTo(payload, xml);
  EXPECT_EQ(ZlibBytes(payload)[1], kInPieces);
}

TEST(RowSetPayloadTest, AnswersBuiltAtOnceOnSeveralThreadsEachDecode) {
  std::vector<std::string> texts, payloads(6);
  for (std::size_t i = 0; i < payloads.size(); ++i)
    texts.push_back(RowSet((i + 2) * kPayloadPieceBytes / 3));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < payloads.size(); ++i)
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) payloads[i] = Build(texts[i], 200);
    });
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectDecodesTo(payloads[i], texts[i]);
  }
}

}  // namespace
}  // namespace tarvo::service_test
