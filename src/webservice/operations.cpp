// The rows of the operation catalogue.
#include "webservice/operations.h"

namespace tarvo::webservice {
namespace {

// Defines the table that drives requests and result conversion, with short aliases that keep a row
// to a few lines. Rows are found by position, so their order must match OperationIndex; a new
// operation needs its enumerator and its row at the same place. The array takes its size from
// kOperationCount: a surplus row does not compile, but a missing one silently leaves an empty row
// at the end. The argument count in each row is written by hand and must equal the arguments
// listed, because BuildEnvelope goes by the count and ignores entries beyond it.
constexpr Escaping E = Escaping::kEsc;
// The value goes into the envelope unchanged: "a<b" stays "a<b", where E would write "a&lt;b".
// Markup in such a value therefore becomes part of the XML, and WellFormedByConstruction returns
// false for it.
constexpr Escaping R = Escaping::kRaw;
constexpr Passing V = Passing::kByValue;
constexpr Passing F = Passing::kByRef;
// BuildEnvelope does not look at the passing mode, so an omitted argument handed over as empty
// text still gets its element, with nothing inside.
constexpr Passing O = Passing::kOptional;
constexpr Credentials kNo = Credentials::kNone;
constexpr Credentials kU = Credentials::kUserCode;
// Writes its own sUser_NO element. Rows that also take an sUser_NO argument, such as
// Get_RstZipUnicode, use kU or kNo; with kN the element would appear twice.
constexpr Credentials kN = Credentials::kUserNo;
// Also makes text_result() true. Such rows are not meant for ConvertReturn, which would give 0 for
// them.
constexpr Conversion kText = Conversion::kAsIs;
// Lenient about what follows the number: "12 rows" gives 12, "2.5" gives 2, "3.5" gives 4, and
// empty text gives 0.
constexpr Conversion kNum = Conversion::kNumber;
// The comparison is exact, so "1.0" or " 1" gives 0, although kNum would read both as 1.
constexpr Conversion k10 = Conversion::kOneOrZero;
// Same exact test as k10, but anything other than "1", empty text included, gives -1.
constexpr Conversion k1m1 = Conversion::kOneOrMinusOne;
// Rows with this kind need a tag, since their errors are raised with a source; the quiet and
// logged rows leave it empty.
constexpr FailureKind kStd = FailureKind::kStandard;

// Shared by the rows whose single argument is an escaped sXML, so a change here alters all of
// them. Report_Import_SaveUnicode spells out its own sXML because it sends the text raw.
constexpr Argument kSXml{"sXML", "str_sXML", E, V};

}  // namespace

// One row per operation; kept in this layout by hand.
// clang-format off
const std::array<Operation, kOperationCount> kOperations = {{
    {"wsm_User_Check", "User_Check", kNo, 2,
     {{{"p_UserName", "str_p_UserName", E, V}, {"p_PassWord", "str_p_PassWord", E, V}}},
     k10, kStd, "wsm_User_Check"},
    {"wsm_Get_Constant", "Get_Constant", kNo, 4,
     {{{"p_CharSet", "str_p_CharSet", E, V},
       {"p_Con_Code", "str_p_Con_Code", E, V},
       {"p_Con_Value", "str_p_Con_Value", E, V},
       {"p_Con_Def", "str_p_Con_Def", E, V}}},
     kText, kStd, "wsm_Get_Constant"},
    {"wsm_Get_GLRPT_Data", "Get_GLRPT_Data", kNo, 1, {{kSXml}}, kText, kStd,
     "wsm_Get_GLRPT_Data"},
    {"wsm_Get_RstZipUnicode", "Get_RstZipUnicode", kU, 4,
     {{{"sSQL", "str_sSQL", E, V},
       {"sUser_NO", "str_sUser_NO", R, O},
       {"sReport_NO", "str_sReport_NO", R, O},
       {"sReport_Param", "str_sReport_Param", E, O}}},
     kText, kStd, "wsm_Get_RstZipUnicode"},
    {"wsm_Report_SaveUnicode", "Report_SaveUnicode", kU, 1, {{kSXml}}, kNum, kStd,
     "wsm_Report_SaveUnicode"},
    {"wsm_Report_Field_Save", "Report_Field_Save", kU, 1, {{kSXml}}, kNum, kStd,
     "wsm_Report_Field_Save"},
    {"wsm_Report_Import_SaveUnicode", "Report_Import_SaveUnicode", kU, 1,
     {{{"sXML", "str_sXML", R, V}}}, kNum, kStd, "wsm_Report_Import_SaveUnicode"},
    {"wsm_Report_LOC_SaveUnicode", "Report_LOC_SaveUnicode", kU, 1, {{kSXml}}, kNum, kStd,
     "wsm_Report_LOC_SaveUnicode"},
    {"wsm_GetReport_Right", "GetReport_Right", kNo, 2,
     {{{"sUser_NO", "str_sUser_NO", R, V}, {"sReport_NO", "str_sReport_NO", R, V}}}, kNum,
     kStd, "wsm_GetReport_Right"},
    {"wsm_GetLOC_Right", "GetLOC_Right", kNo, 1, {{{"sUser_NO", "str_sUser_NO", R, V}}},
     kNum, kStd, "wsm_GetLOC_Right"},
    {"wsm_Report_ReOrder", "Report_ReOrder", kNo, 1,
     {{{"pChar_Set", "str_pChar_Set", E, V}}}, k10, kStd, "wsm_Report_ReOrder"},
    {"wsm_Report_Right_SaveUnicode", "Report_Right_SaveUnicode", kU, 1, {{kSXml}}, k10,
     kStd, "wsm_Report_Right_SaveUnicode"},
    {"wsm_Report_DeleteReports", "Report_DeleteReports", kN, 2,
     {{{"sReport_Code", "str_sReport_Code", R, V},
       {"sIsDetail", "str_sIsDetail", R, Passing::kVariant}}},
     k10, kStd, "wsm_Report_DeleteAllReport"},
    {"wsm_OutTime_Check", "OutTime_Check", kNo, 2,
     {{{"p_Time", "str_p_Time", E, V}, {"p_Second", "str_p_Second", E, V}}}, k1m1, kStd,
     "wsm_OutTime_Check"},
    {"wsm_OutTime_Modify", "OutTime_Modify", kN, 1, {{{"sPK_CODE", "str_sPK_CODE", E, V}}},
     k1m1, kStd, "wsm_OutTime_Modify"},
    {"wsm_Report_GEORight", "Report_GEORight", kNo, 5,
     {{{"p_User_NO", "str_p_User_NO", R, V},
       {"p_Module_NO", "str_p_Module_NO", R, V},
       {"p_Module_Name", "str_p_Module_Name", E, V},
       {"p_App_NO", "str_p_App_NO", R, V},
       {"p_Loc_NO", "str_p_Loc_NO", R, V}}},
     k1m1, kStd, "wsm_Report_GEORight"},
    {"wsm_Charset_Save", "Charset_Save", kU, 1, {{kSXml}}, kNum, kStd, "wsm_Charset_Save"},
    {"wsm_Report_Term_SaveUnicode", "Report_Term_SaveUnicode", kU, 1, {{kSXml}}, kNum, kStd,
     "wsm_Report_Term_SaveUnicode"},
    {"wsm_Get_FinanceData", "Get_FinanceData", kU, 5,
     {{{"sChar_Set", "str_sChar_Set", R, V},
       {"sXML", "str_sXML", E, V},
       {"sUser_NO", "str_sUser_NO", R, O},
       {"sReport_NO", "str_sReport_NO", R, O},
       {"sReport_Param", "str_sReport_Param", E, O}}},
     kText, kStd, "wsm_Get_FinanceData"},
    {"wsm_Version", "Version", kNo, 0, {}, kText, FailureKind::kQuiet, ""},
    {"wsm_Report_GetTime", "Report_GetTime", kNo, 0, {}, kText, kStd, "wsm_Report_GetTime"},
    {"wsm_Report_Run_PLSQL", "Report_Run_PLSQL", kU, 1, {{kSXml}}, kText, kStd,
     "wsm_Report_Run_PLSQL"},
    {"wsm_Report_Delete_Excel_Temp", "Report_Delete_Excel_Temp", kU, 1,
     {{{"sPK_CODE", "str_sPK_CODE", E, F}}}, kNum, FailureKind::kLogged, ""},
    {"wsm_Report_Mail_Operation", "Report_Mail_Operation", kU, 3,
     {{{"sType", "str_sType", E, F},
       {"sPK_NO", "str_sPK_NO", E, F},
       {"sMessage", "str_sMessage", E, F}}},
     kNum, FailureKind::kLogged, ""},
    {"wsm_Excel_Setting_Save", "Excel_Setting_Save", kU, 3,
     {{{"sCode", "str_sCode", E, V},
       {"sValue", "str_sValue", E, V},
       {"sDescription", "str_sDescription", E, V}}},
     kNum, kStd, "wsm_Excel_Setting_Save"},
}};
// clang-format on

}  // namespace tarvo::webservice
