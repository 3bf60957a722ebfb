/*
 * Keeps the operations in one static table and looks them up by name with a linear scan. The table
 * is built on the first call and lives until the program ends, so the span and the entry pointers
 * handed out stay valid.
 */
#include "service/operation_catalogue.h"

namespace tarvo::service {

std::span<const OperationEntry> OperationCatalogue() {
  using C = Credentials;
  // Credential elements are left out of the lists: a Report_DeleteReports call carries sUser_NO
  // and sPassword, then sReport_Code and sIsDetail. Where the entry says kNone, as for
  // GetReport_Right, sUser_NO is an ordinary argument.
  static const OperationEntry kOperations[] = {
      {"User_Check", C::kNone, {"p_UserName", "p_PassWord"}},
      {"Get_Constant", C::kNone, {"p_CharSet", "p_Con_Code", "p_Con_Value", "p_Con_Def"}},
      {"Get_GLRPT_Data", C::kNone, {"sXML"}},
      {"Get_RstZipUnicode", C::kUserCode, {"sSQL", "sUser_NO", "sReport_NO", "sReport_Param"}},
      {"Report_SaveUnicode", C::kUserCode, {"sXML"}},
      {"Report_Field_Save", C::kUserCode, {"sXML"}},
      {"Report_Import_SaveUnicode", C::kUserCode, {"sXML"}},
      {"Report_LOC_SaveUnicode", C::kUserCode, {"sXML"}},
      {"GetReport_Right", C::kNone, {"sUser_NO", "sReport_NO"}},
      {"GetLOC_Right", C::kNone, {"sUser_NO"}},
      {"Report_ReOrder", C::kNone, {"pChar_Set"}},
      {"Report_Right_SaveUnicode", C::kUserCode, {"sXML"}},
      {"Report_DeleteReports", C::kUserNo, {"sReport_Code", "sIsDetail"}},
      {"OutTime_Check", C::kNone, {"p_Time", "p_Second"}},
      {"OutTime_Modify", C::kUserNo, {"sPK_CODE"}},
      {"Report_GEORight", C::kNone,
       {"p_User_NO", "p_Module_NO", "p_Module_Name", "p_App_NO", "p_Loc_NO"}},
      {"Charset_Save", C::kUserCode, {"sXML"}},
      {"Report_Term_SaveUnicode", C::kUserCode, {"sXML"}},
      {"Get_FinanceData", C::kUserCode,
       {"sChar_Set", "sXML", "sUser_NO", "sReport_NO", "sReport_Param"}},
      {"Version", C::kNone, {}},
      {"Report_GetTime", C::kNone, {}},
      {"Report_Run_PLSQL", C::kUserCode, {"sXML"}},
      {"Report_Delete_Excel_Temp", C::kUserCode, {"sPK_CODE"}},
      {"Report_Mail_Operation", C::kUserCode, {"sType", "sPK_NO", "sMessage"}},
      {"Excel_Setting_Save", C::kUserCode, {"sCode", "sValue", "sDescription"}},
  };
  return kOperations;
}

const OperationEntry* FindOperationEntry(std::string_view name) {
  for (const OperationEntry& op : OperationCatalogue()) {
    // The match is exact, including case: "Version" finds its entry, "version" falls through to
    // nullptr.
    if (op.name == name) return &op;
  }
  return nullptr;
}

}  // namespace tarvo::service
