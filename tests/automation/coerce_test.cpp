// Coercion between variant kinds: a table of conversions and of failures.
#include "automation/coerce.h"

#include "automation/error.h"
#include "variant_printer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tarvo::automation {
namespace {

// Exercises Coerce with a table of conversions that must succeed, a table that must raise
// AutomationError, and a few values at the edge of the 32-bit range. The helper here writes a
// Variant as its kind followed by its value, so the same text names the failing row in the trace
// and serves for comparison. Good rows are compared both as that text and with Variant equality.
// Bad rows are checked for the error number, for the source passed by the caller and for a
// description that names the target kind.
std::string Show(const Variant& v) {
  switch (v.type()) {
    case VarType::kEmpty:
      return "empty";
    case VarType::kI2:
      return "i2:" + std::to_string(v.i2());
    case VarType::kI4:
      return "i4:" + std::to_string(v.i4());
    case VarType::kR8:
      return "r8:" + std::to_string(v.r8());
    case VarType::kBool:
      return v.boolean() ? "bool:true" : "bool:false";
    case VarType::kText:
      return "text:\"" + v.text() + "\"";
    case VarType::kBytes:
      return "bytes[" + std::to_string(v.bytes().size()) + "]";
    default:
      return "?";
  }
}

// The expected Variant fixes the kind as well as the value: Show writes i2:5 and i4:5 differently,
// so a right number in the wrong kind still fails.
struct Good {
  Variant from;
  VarType to;
  Variant expected;
};

// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. True becomes -1 as
// a number, while a nonzero number such as 2 becomes true. Text and bytes map one character to one
// byte, so 0xE9 pairs with the two UTF-8 bytes C3 A9. Text too small for a double counts as zero
// and is not an error.
TEST(Coerce, ConvertsAsAutomationClientsExpect) {
  const Good cases[] = {
      {Variant::Text("12"), VarType::kI4, Variant::I4(12)},
      {Variant::Text("  -7 "), VarType::kI2, Variant::I2(-7)},
      {Variant::Text("+5"), VarType::kI4, Variant::I4(5)},
      {Variant::Text("2.5"), VarType::kI4, Variant::I4(2)},  // half to even
      {Variant::Text("3.5"), VarType::kI4, Variant::I4(4)},
      {Variant::Text("1e3"), VarType::kI4, Variant::I4(1000)},
      {Variant::R8(-2.5), VarType::kI2, Variant::I2(-2)},
      {Variant::R8(2.4999), VarType::kI4, Variant::I4(2)},
      {Variant::I4(32767), VarType::kI2, Variant::I2(32767)},
      {Variant::I4(-32768), VarType::kI2, Variant::I2(-32768)},
      {Variant::I2(-3), VarType::kI4, Variant::I4(-3)},
      {Variant::Bool(true), VarType::kI4, Variant::I4(-1)},
      {Variant::Bool(false), VarType::kI2, Variant::I2(0)},
      {Variant(), VarType::kI4, Variant::I4(0)},
      {Variant::I4(12), VarType::kText, Variant::Text("12")},
      {Variant::I2(-12), VarType::kText, Variant::Text("-12")},
      {Variant::R8(2.5), VarType::kText, Variant::Text("2.5")},
      {Variant::Bool(true), VarType::kText, Variant::Text("True")},
      {Variant::Bool(false), VarType::kText, Variant::Text("False")},
      {Variant(), VarType::kText, Variant::Text("")},
      {Variant::FromBytes({0x41, 0xE9}), VarType::kText, Variant::Text("A\xC3\xA9")},
      {Variant::Text("A\xC3\xA9"), VarType::kBytes, Variant::FromBytes({0x41, 0xE9})},
      {Variant(), VarType::kBytes, Variant::FromBytes({})},
      {Variant::Text("TRUE"), VarType::kBool, Variant::Bool(true)},
      {Variant::Text("false"), VarType::kBool, Variant::Bool(false)},
      {Variant::Text("0"), VarType::kBool, Variant::Bool(false)},
      {Variant::Text("-1"), VarType::kBool, Variant::Bool(true)},
      {Variant::I4(2), VarType::kBool, Variant::Bool(true)},
      {Variant::R8(0.0), VarType::kBool, Variant::Bool(false)},
      {Variant(), VarType::kBool, Variant::Bool(false)},
      {Variant::Text("0.25"), VarType::kR8, Variant::R8(0.25)},
      {Variant::Text("1e-400"), VarType::kR8, Variant::R8(0)},  // below the smallest double
      {Variant::Text("-1.5e-400"), VarType::kI4, Variant::I4(0)},
      {Variant::Text("1e-400"), VarType::kBool, Variant::Bool(false)},
      {Variant::I4(-4), VarType::kR8, Variant::R8(-4)},
      {Variant::Bool(true), VarType::kR8, Variant::R8(-1)},
      {Variant::FromBytes({1, 2}), VarType::kVariant, Variant::FromBytes({1, 2})},
      {Variant::Text("x"), VarType::kText, Variant::Text("x")},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(Show(c.from) + " -> " + TypeName(c.to));
    EXPECT_EQ(Show(Coerce(c.from, c.to)), Show(c.expected));
    // Equality is checked as well because std::to_string prints six decimals, so 0.0000001 and 0
    // would both show as r8:0.000000.
    EXPECT_EQ(Coerce(c.from, c.to), c.expected);
  }
}

struct Bad {
  Variant from;
  VarType to;
  std::int32_t number;
};

// A mismatch means the input cannot be read as the target kind; an overflow means it is a number
// outside the range. The words inf and nan are mismatches as text, but the same values held in a
// double are overflows. Range is judged after rounding: 2147483647.5 goes to the even 2147483648,
// one too many. The euro sign is U+20AC, above 0xFF, so it has no single byte.
TEST(Coerce, RejectsWithTheSpecificError) {
  const Bad cases[] = {
      {Variant::Text("12abc"), VarType::kI4, kErrTypeMismatch},
      {Variant::Text(""), VarType::kI4, kErrTypeMismatch},
      {Variant::Text("   "), VarType::kI2, kErrTypeMismatch},
      {Variant::Text("inf"), VarType::kR8, kErrTypeMismatch},
      {Variant::Text("nan"), VarType::kI4, kErrTypeMismatch},
      {Variant::Text("0x10"), VarType::kI4, kErrTypeMismatch},
      {Variant::Text("++1"), VarType::kI4, kErrTypeMismatch},
      {Variant::Text("+-5"), VarType::kI4, kErrTypeMismatch},
      {Variant::Text("yes"), VarType::kBool, kErrTypeMismatch},
      {Variant::FromBytes({1}), VarType::kI4, kErrTypeMismatch},
      {Variant::FromBytes({1}), VarType::kBool, kErrTypeMismatch},
      {Variant::I4(1), VarType::kBytes, kErrTypeMismatch},
      {Variant::Bool(true), VarType::kBytes, kErrTypeMismatch},
      {Variant::Text("\xE2\x82\xAC"), VarType::kBytes, kErrTypeMismatch},  // euro sign
      {Variant::Text("\xFF"), VarType::kBytes, kErrTypeMismatch},          // not UTF-8
      {Variant::I4(32768), VarType::kI2, kErrOverflow},
      {Variant::I4(-32769), VarType::kI2, kErrOverflow},
      {Variant::Text("40000"), VarType::kI2, kErrOverflow},
      {Variant::Text("9999999999"), VarType::kI4, kErrOverflow},
      {Variant::Text("1e400"), VarType::kR8, kErrOverflow},
      {Variant::Text("-1e400"), VarType::kI4, kErrOverflow},
      {Variant::R8(2147483647.5), VarType::kI4, kErrOverflow},  // rounds to 2^31
      {Variant::R8(std::numeric_limits<double>::infinity()), VarType::kI4, kErrOverflow},
      {Variant::R8(std::nan("")), VarType::kI2, kErrOverflow},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(Show(c.from) + " -> " + TypeName(c.to));
    try {
      // The third argument must come back as the error's source. Reaching the next line means
      // Coerce returned, and ADD_FAILURE records that without leaving the loop, so later rows
      // still run.
      Coerce(c.from, c.to, "Src.Class");
      ADD_FAILURE() << "no error";
    } catch (const AutomationError& e) {
      EXPECT_EQ(e.number(), c.number);
      EXPECT_EQ(e.source(), "Src.Class");
      EXPECT_NE(e.description().find(TypeName(c.to)), std::string::npos) << e.description();
    }
  }
}

TEST(Coerce, LargestValuesStillFit) {
  EXPECT_EQ(Coerce(Variant::Text("2147483647"), VarType::kI4), Variant::I4(2147483647));
  // Written as a subtraction because 2147483648 does not fit an int, so the plain negative literal
  // would have a wider type.
  EXPECT_EQ(Coerce(Variant::Text("-2147483648"), VarType::kI4), Variant::I4(-2147483647 - 1));
  // Halfway between two integers, this goes down to the even 2147483646 and so stays in range.
  EXPECT_EQ(Coerce(Variant::R8(2147483646.5), VarType::kI4), Variant::I4(2147483646));
}

}  // namespace
}  // namespace tarvo::automation
