// Result conversions of the "return" text: the number reading rules on their
// own, and each conversion kind through a real call.
#include "webservice/conversion.h"

#include "client_fixture.h"

#include <limits>
#include <optional>

namespace tarvo::webservice::testing {
namespace {

TEST(LeadingNumberTest, ReadsTheNumberAtTheStart) {
  const struct {
    const char* text;
    std::optional<std::int32_t> expected;  // nullopt: overflow
  } cases[] = {
      {"1", 1},
      {"0", 0},
      {"", 0},
      {" 1", 1},
      {"12abc", 12},
      {"2.5", 2},
      {"3.5", 4},
      {"-2.5", -2},
      {"-3.5", -4},
      {"0.5", 0},
      {"1.5", 2},
      {"0.5000001", 1},
      {".75", 1},
      {"1 2 3", 123},
      {"\t\n 7\t", 7},
      {"\r7", 0},  // only blanks, tabs and line feeds are skipped
      {"+5", 5},
      {"--5", 0},
      {"- 5", -5},
      {"1,5", 1},
      {"1e3", 1000},
      {"2.5E1", 25},
      {"12e", 12},
      {"12e+", 12},
      {"1e-400", 0},
      {"abc", 0},
      {".", 0},
      {"-", 0},
      {"2147483647", 2147483647},
      {"2147483646.5", 2147483646},
      {"-2147483648", std::numeric_limits<std::int32_t>::min()},
      {"-2147483648.5", std::numeric_limits<std::int32_t>::min()},
      {"2147483647.5", std::nullopt},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"9999999999", std::nullopt},
      {"1e400", std::nullopt},
      {"00000000000000000000000000000000000000000000042", 42},
  };
  // The range applies after rounding: 2147483647.5 rounds to 2147483648 and overflows, while
  // -2147483648.5 rounds to the even -2147483648 and fits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const base::Result<std::int32_t> number = LeadingNumber(c.text);
    if (c.expected) {
      ASSERT_TRUE(number.ok()) << number.status().message();
      EXPECT_EQ(*number, *c.expected);
    } else {
      EXPECT_EQ(number.status().code(), base::StatusCode::kInvalidArgument);
      EXPECT_EQ(number.status().message(), "Overflow");
    }
  }
}

using ConversionTest = ClientTest;

// Sends the same return text through members of each conversion kind. Only the exact text "1"
// counts as one: " 1" and "01" read as the number 1 but give 0 or -1 from the comparing kinds.
TEST_F(ConversionTest, EachKindThroughACall) {
  const struct {
    const char* return_text;
    std::int32_t one_or_zero;
    std::int32_t one_or_minus_one;
    std::int32_t number;
  } cases[] = {
      {"1", 1, 1, 1},    {"0", 0, -1, 0},   {"", 0, -1, 0},       {" 1", 0, -1, 1},
      {"1 ", 0, -1, 1},  {"01", 0, -1, 1},  {"12abc", 0, -1, 12}, {"2.5", 0, -1, 2},
      {"3.5", 0, -1, 4}, {"-1", 0, -1, -1}, {"1.0", 0, -1, 1},    {"&#49;", 1, 1, 1},
  };
  for (const auto& c : cases) {
    server_.AnswerReturn(c.return_text);
    EXPECT_EQ(client_->wsm_User_Check("u", "p"), c.one_or_zero) << c.return_text;
    EXPECT_EQ(client_->wsm_Report_ReOrder("E"), c.one_or_zero) << c.return_text;
    EXPECT_EQ(client_->wsm_OutTime_Check("t", "s"), c.one_or_minus_one) << c.return_text;
    EXPECT_EQ(client_->wsm_Report_GEORight("1", "2", "m", "3", "4"), c.one_or_minus_one)
        << c.return_text;
    EXPECT_EQ(client_->wsm_Report_SaveUnicode("<x/>"), c.number) << c.return_text;
    EXPECT_EQ(client_->wsm_GetLOC_Right("1"), c.number) << c.return_text;
    // Text results come back untrimmed and unconverted. The one case starting with "&" is a
    // character reference, which XML parsing turns into "1".
    EXPECT_EQ(client_->wsm_Get_Constant("E", "c", "v", "d"),
              c.return_text[0] == '&' ? std::string("1") : std::string(c.return_text));
  }
}

TEST_F(ConversionTest, NumberOutOfRangeFailsWithOverflow) {
  server_.AnswerReturn("9999999999");
  auto e = ErrorOf([&] { client_->wsm_Report_SaveUnicode("<x/>"); });
  // The number differs from the one used for service faults, so callers can tell a conversion
  // error apart.
  EXPECT_EQ(e.number(), 6);
  EXPECT_EQ(e.source(), "wsm_Report_SaveUnicode");
  EXPECT_EQ(e.description(), "Overflow");
  // The same text overflows here too, but this member logs the error and answers 0 instead of
  // raising it.
  EXPECT_EQ(client_->wsm_Report_Mail_Operation("S", "1", "m"), 0);
  EXPECT_NE(LogText().find("[DLL] Overflow\r\n"), std::string::npos);
  // It compares text and reads no number, so ten nines are simply not "1".
  EXPECT_EQ(client_->wsm_User_Check("u", "p"), 0) << "one-or-zero never overflows";
}

}  // namespace
}  // namespace tarvo::webservice::testing
