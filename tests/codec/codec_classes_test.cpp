// The automation classes CBase64 and CGZip: interfaces in their member order, and calls
// through the dispatcher with coercion and by-reference write-back.
#include "automation/dispatch.h"
#include "automation/error.h"
#include "automation/identifiers.h"
#include "codec/CBase64_class.h"
#include "codec/CGZip_class.h"
#include "tarvo/CGZip.h"
#include "tests/automation/variant_printer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::automation {
namespace {

// Tests the two classes the way an automation caller meets them: first the ClassInfo each one
// publishes, then calls by member name on objects from Create. Expected interfaces are written as
// tables of rows, which ExpectMembers compares with the published members by position. The call
// tests pass Args lists that serve as both input and output, so after a call they look at the list
// as well as the returned Variant.
struct ArgRow {
  const char* name;
  VarType type;
  bool by_ref;
};

// A readable and writable property takes two rows with the same name and id, one per kind. A put
// row carries the new value as its argument and has kEmpty as its result.
struct MemberRow {
  const char* name;
  MemberKind kind;
  DispId id;
  std::vector<ArgRow> args;
  VarType result;
};

// Compares by position, so swapping two members fails even if each is correct in itself. The
// ASSERT checks return from this helper only; the calling test carries on with its next statement.
void ExpectMembers(const ClassInfo& info, const std::vector<MemberRow>& rows) {
  // Must be fatal: the loop below indexes info.members with the row count as its limit.
  ASSERT_EQ(info.members.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const MemberInfo& m = info.members[i];
    // Puts the row's index and name into failure messages, which would otherwise point only at
    // this shared loop.
    SCOPED_TRACE(std::to_string(i) + ": " + rows[i].name);
    EXPECT_EQ(m.name, rows[i].name);
    EXPECT_EQ(m.kind, rows[i].kind);
    EXPECT_EQ(m.id, rows[i].id);
    EXPECT_EQ(m.result, rows[i].result);
    ASSERT_EQ(m.args.size(), rows[i].args.size());
    for (std::size_t k = 0; k < m.args.size(); ++k) {
      EXPECT_EQ(m.args[k].name, rows[i].args[k].name);
      EXPECT_EQ(m.args[k].type, rows[i].args[k].type);
      EXPECT_EQ(m.args[k].by_ref, rows[i].args[k].by_ref);
      // ArgRow has no column for this because both interfaces are expected to have required
      // arguments only.
      EXPECT_FALSE(m.args[k].optional);
    }
  }
}

constexpr auto kMethod = MemberKind::kMethod;
constexpr auto kGet = MemberKind::kPropertyGet;
constexpr auto kPut = MemberKind::kPropertyPut;

TEST(CodecClasses, CBase64InterfaceIsPublishedInOrder) {
  const ClassInfo& info = codec::CBase64Class().info();
  EXPECT_EQ(info.class_name, "CBase64");
  EXPECT_EQ(info.prog_id, "tarvo_Excel_Report.CBase64");
  EXPECT_EQ(info.clsid, kCBase64Ids.clsid);
  EXPECT_EQ(info.interface_name, "_CBase64");
  EXPECT_EQ(info.iid, kCBase64Ids.iid);
  EXPECT_TRUE(info.enums.empty());
  ExpectMembers(
      info,
      {{"DecodeBase64String", kMethod, 1, {{"str2Decode", VarType::kText, true}}, VarType::kText},
       {"DecodeBase64StringUnicode",
        kMethod,
        2,
        {{"str2Decode", VarType::kText, true}},
        VarType::kText},
       {"DecodeBase64Byte", kMethod, 3, {{"str2Decode", VarType::kText, true}}, VarType::kBytes},
       {"EncodeBase64Byte", kMethod, 4, {{"sValue", VarType::kBytes, true}}, VarType::kText}});
}

TEST(CodecClasses, CGZipInterfaceIsPublishedInOrder) {
  const ClassInfo& info = codec::CGZipClass().info();
  EXPECT_EQ(info.prog_id, "tarvo_Excel_Report.CGZip");
  EXPECT_EQ(info.interface_name, "_CGZip");
  EXPECT_EQ(info.clsid, kCGZipIds.clsid);
  // Nine rows but seven ids, since the getter and setter of each size share one. Among the
  // methods, only TheString of CompressStringToByte is passed by value.
  ExpectMembers(
      info, {{"CompressData", kMethod, 1, {{"TheData", VarType::kBytes, true}}, VarType::kI4},
             {"CompressString", kMethod, 2, {{"TheString", VarType::kText, true}}, VarType::kI4},
             {"CompressStringToByte",
              kMethod,
              3,
              {{"TheString", VarType::kText, false}, {"TheData", VarType::kBytes, true}},
              VarType::kI4},
             {"DecompressData",
              kMethod,
              4,
              {{"TheData", VarType::kBytes, true}, {"OrigSize", VarType::kI4, true}},
              VarType::kI4},
             {"DecompressString",
              kMethod,
              5,
              {{"TheString", VarType::kText, true}, {"OrigSize", VarType::kI4, true}},
              VarType::kI4},
             {"CompressedSize", kGet, 6, {}, VarType::kI4},
             {"CompressedSize", kPut, 6, {{"value", VarType::kI4, false}}, VarType::kEmpty},
             {"OriginalSize", kGet, 7, {}, VarType::kI4},
             {"OriginalSize", kPut, 7, {{"value", VarType::kI4, false}}, VarType::kEmpty}});
  // Fatal because the next lines index the first enum.
  ASSERT_EQ(info.enums.size(), 1u);
  EXPECT_EQ(info.enums[0].name, "CZErrors");
  ASSERT_EQ(info.enums[0].members.size(), 1u);
  EXPECT_EQ(info.enums[0].members[0].first, "Insufficient Buffer");
  // The same number as zlib's Z_BUF_ERROR, so a caller can compare a method's result with this
  // constant.
  EXPECT_EQ(info.enums[0].members[0].second, -5);
}

// Takes args by non-const reference so that write-back reaches the caller's list. The kind is
// fixed to kMethod, so property reads call InvokeByName directly.
Variant Call(Object& o, std::string_view name, Args& args) {
  return InvokeByName(o, name, MemberKind::kMethod, args);
}

TEST(CodecClasses, Base64ThroughDispatchLeavesItsArgumentsAlone) {
  auto b = codec::CBase64Class().Create();
  Args args{Variant::Text("QUJD")};
  // The lower-case name shows that lookup ignores case. "QUJD" is one full Base64 group and gives
  // the three bytes of "ABC".
  EXPECT_EQ(Call(*b, "decodebase64byte", args), Variant::FromBytes({0x41, 0x42, 0x43}));
  EXPECT_EQ(args[0], Variant::Text("QUJD"));
  EXPECT_EQ(Call(*b, "DecodeBase64String", args), Variant::Text("ABC"));
  // Decodes to the bytes 41 00 42 00, which are "AB" in UTF-16 little endian.
  Args unicode{Variant::Text("QQBCAA==")};
  EXPECT_EQ(Call(*b, "DecodeBase64StringUnicode", unicode), Variant::Text("AB"));
  // Text given for the byte array is coerced one byte per character; the
  // member leaves it alone, so the caller keeps its text.
  Args text_bytes{Variant::Text("AB")};
  // Two bytes, 41 42, fill only part of a three-byte group, hence the single "=".
  EXPECT_EQ(Call(*b, "EncodeBase64Byte", text_bytes), Variant::Text("QUI="));
  EXPECT_EQ(text_bytes[0], Variant::Text("AB"));
  // The space makes the whole text invalid: the result is an empty byte array, with nothing kept
  // from the "QU" before it.
  Args bad{Variant::Text("QU JD")};
  EXPECT_EQ(Call(*b, "DecodeBase64Byte", bad), Variant::FromBytes({}));
}

TEST(CodecClasses, GZipRoundTripWritesBackTheData) {
  auto z = codec::CGZipClass().Create();
  const std::string text(40, 'a');
  const Bytes original(text.begin(), text.end());
  Args data{Variant::FromBytes(original)};
  EXPECT_EQ(Call(*z, "CompressData", data), Variant::I4(0));
  // Checked before bytes() is read below: the argument must still be a byte array after
  // write-back.
  ASSERT_EQ(data[0].type(), VarType::kBytes);
  EXPECT_NE(data[0].bytes(), original);
  // Property reads take no arguments, so one empty list serves them all.
  Args none;
  EXPECT_EQ(InvokeByName(*z, "OriginalSize", MemberKind::kPropertyGet, none), Variant::I4(40));
  EXPECT_EQ(InvokeByName(*z, "CompressedSize", MemberKind::kPropertyGet, none),
            Variant::I4(static_cast<std::int32_t>(data[0].bytes().size())));

  // The size as text is coerced; OrigSize is read, never written, so the
  // caller's text stays while the data is replaced.
  Args inflate{data[0], Variant::Text("40")};
  EXPECT_EQ(Call(*z, "DecompressData", inflate), Variant::I4(0));
  EXPECT_EQ(inflate[0], Variant::FromBytes(original));
  EXPECT_EQ(inflate[1], Variant::Text("40"));
  // A successful decompression resets the size that CompressData had set to 40.
  EXPECT_EQ(InvokeByName(*z, "OriginalSize", MemberKind::kPropertyGet, none), Variant::I4(0));

  // Room for 12 bytes only.
  Args small{data[0], Variant::I4(0)};
  // An expected size of 0 leaves just the fixed 12 bytes of headroom, while the stream inflates to
  // 40.
  EXPECT_EQ(Call(*z, "DecompressData", small), Variant::I4(tarvo::Insufficient_Buffer));
}

}  // namespace
}  // namespace tarvo::automation
