// clsws_zuRPT_OC4J: the client of the central report service. One member per
// service operation; each member performs one synchronous SOAP 1.1 call in the
// rpc/encoded style over HTTP POST to the current endpoint (base::State().gs_WSDL)
// and returns the text of the answer's first "return" element, converted to the
// member's result type.
//
// Failures: a request or answer that is not well-formed XML shows (or, for the
// logged members, logs) "load xml error" / "load return xml error" and gives the
// default result (empty text or 0). Other failures are thrown as
// automation::AutomationError{number, source = the operation's tag, description};
// a SOAP fault is number -2147221504 with the fault string. wsm_Version never
// throws; wsm_Report_Delete_Excel_Temp and wsm_Report_Mail_Operation log every
// failure and return 0.
//
// Threading: an object is used on one thread at a time; each call blocks until
// the answer is complete or a time-out expires. The HTTP connection of one object
// is kept and reused by its calls.
#pragma once

#include "tarvo/variant.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace tarvo {

namespace webservice {
class Transport;
struct Operation;
}  // namespace webservice

class clsws_zuRPT_OC4J {
 public:
  // Creates the client over the libcurl transport with the standard time-outs.
  // A transport that cannot be set up has logged why; the client exists and its
  // calls fail.
  clsws_zuRPT_OC4J();
  // Creates the client over `transport` (webservice/transport.h); null means
  // the libcurl transport as above.
  explicit clsws_zuRPT_OC4J(std::unique_ptr<webservice::Transport> transport);
  ~clsws_zuRPT_OC4J();
  clsws_zuRPT_OC4J(const clsws_zuRPT_OC4J&) = delete;
  clsws_zuRPT_OC4J& operator=(const clsws_zuRPT_OC4J&) = delete;

  std::int32_t wsm_User_Check(const std::string& str_p_UserName, const std::string& str_p_PassWord);
  std::string wsm_Get_Constant(const std::string& str_p_CharSet, const std::string& str_p_Con_Code,
                               const std::string& str_p_Con_Value,
                               const std::string& str_p_Con_Def);
  std::string wsm_Get_GLRPT_Data(const std::string& str_sXML);
  std::string wsm_Get_RstZipUnicode(const std::string& str_sSQL,
                                    const std::string& str_sUser_NO = "",
                                    const std::string& str_sReport_NO = "",
                                    const std::string& str_sReport_Param = "");
  std::int32_t wsm_Report_SaveUnicode(const std::string& str_sXML);
  std::int32_t wsm_Report_Field_Save(const std::string& str_sXML);
  std::int32_t wsm_Report_Import_SaveUnicode(const std::string& str_sXML);
  std::int32_t wsm_Report_LOC_SaveUnicode(const std::string& str_sXML);
  std::int32_t wsm_GetReport_Right(const std::string& str_sUser_NO,
                                   const std::string& str_sReport_NO);
  std::int32_t wsm_GetLOC_Right(const std::string& str_sUser_NO);
  std::int32_t wsm_Report_ReOrder(const std::string& str_pChar_Set);
  std::int32_t wsm_Report_Right_SaveUnicode(const std::string& str_sXML);
  // str_sIsDetail is sent as its text form.
  std::int32_t wsm_Report_DeleteReports(const std::string& str_sReport_Code,
                                        const automation::Variant& str_sIsDetail);
  std::int32_t wsm_OutTime_Check(const std::string& str_p_Time, const std::string& str_p_Second);
  std::int32_t wsm_OutTime_Modify(const std::string& str_sPK_CODE);
  std::int32_t wsm_Report_GEORight(const std::string& str_p_User_NO,
                                   const std::string& str_p_Module_NO,
                                   const std::string& str_p_Module_Name,
                                   const std::string& str_p_App_NO,
                                   const std::string& str_p_Loc_NO);
  std::int32_t wsm_Charset_Save(const std::string& str_sXML);
  std::int32_t wsm_Report_Term_SaveUnicode(const std::string& str_sXML);
  std::string wsm_Get_FinanceData(const std::string& str_sChar_Set, const std::string& str_sXML,
                                  const std::string& str_sUser_NO = "",
                                  const std::string& str_sReport_NO = "",
                                  const std::string& str_sReport_Param = "");
  std::string wsm_Version();
  std::string wsm_Report_GetTime();
  std::string wsm_Report_Run_PLSQL(const std::string& str_sXML);
  std::int32_t wsm_Report_Delete_Excel_Temp(const std::string& str_sPK_CODE);
  std::int32_t wsm_Report_Mail_Operation(const std::string& str_sType,
                                         const std::string& str_sPK_NO,
                                         const std::string& str_sMessage);
  std::int32_t wsm_Excel_Setting_Save(const std::string& str_sCode, const std::string& str_sValue,
                                      const std::string& str_sDescription);

 private:
  // One call of catalogue operation `op` with its argument values in order.
  std::string CallText(const webservice::Operation& op,
                       std::initializer_list<std::string_view> args);
  std::int32_t CallNumber(const webservice::Operation& op,
                          std::initializer_list<std::string_view> args);

  std::unique_ptr<webservice::Transport> transport_;
  // Fault code and fault string of the current call's answer; cleared at the
  // start of every call.
  std::string m_FaultCode;
  std::string m_FaultString;
};

}  // namespace tarvo
