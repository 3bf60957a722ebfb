// The SQL texts of the report object and the job-key check that guards every
// number placed in them.
#include "engine/job_sql.h"

#include <gtest/gtest.h>

namespace tarvo::engine {
namespace {

// Checks the query builders text for text, and the key check that decides which strings may stand
// in a query as a number. Text values are quoted with inner quotes doubled, so O'K becomes 'O''K'.
// Keys go in without quotes, which is why IsJobKey accepts only digits after an optional minus.
TEST(JobSqlTest, QueriesAreBuiltWithQuotesDoubled) {
  const struct {
    std::string built;
    std::string expected;
  } cases[] = {
      {NextJobQuery(""), "select * from Excel_Param_Mas_Buffer where rownum <=1 order by PK_NO"},
      {NextJobQuery("125"),
       "select * from Excel_Param_Mas_Buffer where PK_NO > 125 and rownum <=1 order by PK_NO"},
      {ReportNameQuery("ENGLISH", "R1"),
       "select REPORT_NAME from excel_report where char_set = 'ENGLISH' and report_code = 'R1'"},
      {ReportNameQuery("O'K", "it's'"),
       "select REPORT_NAME from excel_report where char_set = 'O''K' and report_code = "
       "'it''s'''"},
      {AttachmentQuery("42"), "select * from Excel_Param_Attach_Buffer where MAS_PK_NO = 42"},
      {SysSettingQuery("MAIL"), "select SET_STRING from QX_SYS_SETTING where SET_ID = 'MAIL'"},
      {SysSettingQuery("a'b"), "select SET_STRING from QX_SYS_SETTING where SET_ID = 'a''b'"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.built, c.expected);
}

TEST(JobSqlTest, OnlyDigitsWithAnOptionalMinusAreJobKeys) {
  // Neither range nor leading zeros matter: a key too large for 64 bits passes as well.
  for (const char* good : {"0", "7", "125", "-3", "0012", "99999999999999999999"}) {
    EXPECT_TRUE(IsJobKey(good)) << good;
  }
  // Signs other than one minus, blanks, fractions and non-ASCII bytes are refused.
  for (const char* bad : {"", "-", "+5", "12a", "1 ", " 1", "1.0", "1e3", "1'", "1 or 1=1", "--1",
                          "1;delete", "\xd9\xa3"}) {
    EXPECT_FALSE(IsJobKey(bad)) << bad;
  }
}

}  // namespace
}  // namespace tarvo::engine
