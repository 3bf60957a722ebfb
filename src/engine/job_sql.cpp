/*
 * Builds the SQL texts for the report service by joining strings, which is why text values pass
 * through DoubleQuotes and numeric keys must have passed IsJobKey.
 */
#include "engine/job_sql.h"

#include "store/sql_text.h"

namespace tarvo::engine {

bool IsJobKey(std::string_view text) {
  // The empty test comes first because front() on an empty view is undefined; a leading '+' is
  // refused here whatever IsWholeNumber makes of it.
  return !text.empty() && text.front() != '+' && store::IsWholeNumber(text);
}

std::string NextJobQuery(const std::string& last_pk_no) {
  if (last_pk_no.empty()) {
    return "select * from Excel_Param_Mas_Buffer where rownum <=1 order by PK_NO";
  }
  // The comparison is strict, so after key 17 the condition is PK_NO > 17 and job 17 itself is not
  // returned again.
  return std::string("select * from Excel_Param_Mas_Buffer") + " where PK_NO > " + last_pk_no +
         " and rownum <=1 order by PK_NO";
}

std::string ReportNameQuery(const std::string& char_set, const std::string& report_code) {
  return std::string("select REPORT_NAME from excel_report") + " where char_set = '" +
         store::DoubleQuotes(char_set) + "'" + " and report_code = '" +
         store::DoubleQuotes(report_code) + "'";
}

std::string AttachmentQuery(const std::string& mas_pk_no) {
  return std::string("select * from Excel_Param_Attach_Buffer") + " where MAS_PK_NO = " + mas_pk_no;
}

std::string SysSettingQuery(const std::string& set_id) {
  return std::string("select SET_STRING from QX_SYS_SETTING") + " where SET_ID = '" +
         store::DoubleQuotes(set_id) + "'";
}

}  // namespace tarvo::engine
