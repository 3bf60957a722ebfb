// The surface of the web-service client: each member hands its arguments, in
// catalogue order, to the shared call frame.
#include "tarvo/clsws_zuRPT_OC4J.h"

#include "automation/coerce.h"
#include "webservice/call.h"
#include "webservice/curl_transport.h"
#include "webservice/operations.h"

namespace tarvo {

using webservice::kOperations;

// Turns each wsm_ member call into one run of the SOAP call frame. A member picks its row of
// kOperations, lists its arguments as text views in that row's order, and passes both to CallText
// or CallNumber, according to its result type. These two hand transport_ and references to
// m_FaultCode and m_FaultString to RunCall, which clears the fault fields before it builds the
// envelope. After a run they therefore describe that call alone, and calls on the same object
// overwrite each other's fault.
clsws_zuRPT_OC4J::clsws_zuRPT_OC4J() : clsws_zuRPT_OC4J(nullptr) {}

// Takes ownership of the given transport; a null pointer, which is what the default constructor
// passes, selects a new CurlTransport. Passing another Transport replaces the network layer while
// envelopes, conversion and failure handling stay the same.
clsws_zuRPT_OC4J::clsws_zuRPT_OC4J(std::unique_ptr<webservice::Transport> transport)
    : transport_(transport ? std::move(transport) : std::make_unique<webservice::CurlTransport>()) {
}

// Defined here, where Transport is a complete type, because destroying the unique_ptr in
// transport_ has to delete the object it owns.
clsws_zuRPT_OC4J::~clsws_zuRPT_OC4J() = default;

// The row must have a text result: std::get throws std::bad_variant_access when RunCall returns
// the number alternative. Swallowed failures keep to this as well, since the default result is
// chosen by op.text_result() and is an empty string here. The views and the array behind args live
// only until the calling expression ends, which is enough because the call is synchronous.
std::string clsws_zuRPT_OC4J::CallText(const webservice::Operation& op,
                                       std::initializer_list<std::string_view> args) {
  return std::get<std::string>(webservice::RunCall(*transport_, op, {args.begin(), args.size()},
                                                   {m_FaultCode, m_FaultString}));
}

// The counterpart for rows with a number result. A 0 can be the service's own answer or the
// default result: quiet and logged operations return 0 for failures they swallow, and an envelope
// or answer that does not load gives 0 for the standard kind too, after a message box. Other
// failures of the standard kind arrive as AutomationError.
std::int32_t clsws_zuRPT_OC4J::CallNumber(const webservice::Operation& op,
                                          std::initializer_list<std::string_view> args) {
  return std::get<std::int32_t>(webservice::RunCall(*transport_, op, {args.begin(), args.size()},
                                                    {m_FaultCode, m_FaultString}));
}

// The password given here is an ordinary argument of the operation. The one in the credential
// elements comes from ServicePassword() and is added by the call frame.
std::int32_t clsws_zuRPT_OC4J::wsm_User_Check(const std::string& str_p_UserName,
                                              const std::string& str_p_PassWord) {
  return CallNumber(kOperations[webservice::kUser_Check], {str_p_UserName, str_p_PassWord});
}

// All four parameters have the same type, so swapped arguments still compile; their order in the
// list has to follow the operation's row.
std::string clsws_zuRPT_OC4J::wsm_Get_Constant(const std::string& str_p_CharSet,
                                               const std::string& str_p_Con_Code,
                                               const std::string& str_p_Con_Value,
                                               const std::string& str_p_Con_Def) {
  return CallText(kOperations[webservice::kGet_Constant],
                  {str_p_CharSet, str_p_Con_Code, str_p_Con_Value, str_p_Con_Def});
}

// If the finished envelope is not known to be well-formed from its parts, the call frame parses it
// before posting. One that fails to parse is not sent: "load xml error" is shown or logged and the
// result is an empty string.
std::string clsws_zuRPT_OC4J::wsm_Get_GLRPT_Data(const std::string& str_sXML) {
  return CallText(kOperations[webservice::kGet_GLRPT_Data], {str_sXML});
}

std::string clsws_zuRPT_OC4J::wsm_Get_RstZipUnicode(const std::string& str_sSQL,
                                                    const std::string& str_sUser_NO,
                                                    const std::string& str_sReport_NO,
                                                    const std::string& str_sReport_Param) {
  return CallText(kOperations[webservice::kGet_RstZipUnicode],
                  {str_sSQL, str_sUser_NO, str_sReport_NO, str_sReport_Param});
}

// The enumerator is used as a plain index, so the enumeration and the table must stay in step. A
// shifted row that also has a number result would pass the std::get check and run the wrong
// operation.
std::int32_t clsws_zuRPT_OC4J::wsm_Report_SaveUnicode(const std::string& str_sXML) {
  return CallNumber(kOperations[webservice::kReport_SaveUnicode], {str_sXML});
}

std::int32_t clsws_zuRPT_OC4J::wsm_Report_Field_Save(const std::string& str_sXML) {
  return CallNumber(kOperations[webservice::kReport_Field_Save], {str_sXML});
}

std::int32_t clsws_zuRPT_OC4J::wsm_Report_Import_SaveUnicode(const std::string& str_sXML) {
  return CallNumber(kOperations[webservice::kReport_Import_SaveUnicode], {str_sXML});
}

std::int32_t clsws_zuRPT_OC4J::wsm_Report_LOC_SaveUnicode(const std::string& str_sXML) {
  return CallNumber(kOperations[webservice::kReport_LOC_SaveUnicode], {str_sXML});
}

std::int32_t clsws_zuRPT_OC4J::wsm_GetReport_Right(const std::string& str_sUser_NO,
                                                   const std::string& str_sReport_NO) {
  return CallNumber(kOperations[webservice::kGetReport_Right], {str_sUser_NO, str_sReport_NO});
}

std::int32_t clsws_zuRPT_OC4J::wsm_GetLOC_Right(const std::string& str_sUser_NO) {
  return CallNumber(kOperations[webservice::kGetLOC_Right], {str_sUser_NO});
}

std::int32_t clsws_zuRPT_OC4J::wsm_Report_ReOrder(const std::string& str_pChar_Set) {
  return CallNumber(kOperations[webservice::kReport_ReOrder], {str_pChar_Set});
}

std::int32_t clsws_zuRPT_OC4J::wsm_Report_Right_SaveUnicode(const std::string& str_sXML) {
  return CallNumber(kOperations[webservice::kReport_Right_SaveUnicode], {str_sXML});
}

std::int32_t clsws_zuRPT_OC4J::wsm_Report_DeleteReports(const std::string& str_sReport_Code,
                                                        const automation::Variant& str_sIsDetail) {
  const webservice::Operation& op = kOperations[webservice::kReport_DeleteReports];
  // A value without a text form fails like any other failure of the call.
  const automation::Variant detail =
      automation::Coerce(str_sIsDetail, automation::VarType::kText, std::string(op.tag));
  // The local variant outlives the call, so the view made from its text stays valid until
  // CallNumber returns.
  return CallNumber(op, {str_sReport_Code, detail.text()});
}

std::int32_t clsws_zuRPT_OC4J::wsm_OutTime_Check(const std::string& str_p_Time,
                                                 const std::string& str_p_Second) {
  return CallNumber(kOperations[webservice::kOutTime_Check], {str_p_Time, str_p_Second});
}

std::int32_t clsws_zuRPT_OC4J::wsm_OutTime_Modify(const std::string& str_sPK_CODE) {
  return CallNumber(kOperations[webservice::kOutTime_Modify], {str_sPK_CODE});
}

std::int32_t clsws_zuRPT_OC4J::wsm_Report_GEORight(const std::string& str_p_User_NO,
                                                   const std::string& str_p_Module_NO,
                                                   const std::string& str_p_Module_Name,
                                                   const std::string& str_p_App_NO,
                                                   const std::string& str_p_Loc_NO) {
  return CallNumber(
      kOperations[webservice::kReport_GEORight],
      {str_p_User_NO, str_p_Module_NO, str_p_Module_Name, str_p_App_NO, str_p_Loc_NO});
}

std::int32_t clsws_zuRPT_OC4J::wsm_Charset_Save(const std::string& str_sXML) {
  return CallNumber(kOperations[webservice::kCharset_Save], {str_sXML});
}

std::int32_t clsws_zuRPT_OC4J::wsm_Report_Term_SaveUnicode(const std::string& str_sXML) {
  return CallNumber(kOperations[webservice::kReport_Term_SaveUnicode], {str_sXML});
}

// The last three arguments match those of wsm_Get_RstZipUnicode, but two come before them here,
// the character set and then the XML, instead of the single SQL text.
std::string clsws_zuRPT_OC4J::wsm_Get_FinanceData(const std::string& str_sChar_Set,
                                                  const std::string& str_sXML,
                                                  const std::string& str_sUser_NO,
                                                  const std::string& str_sReport_NO,
                                                  const std::string& str_sReport_Param) {
  return CallText(kOperations[webservice::kGet_FinanceData],
                  {str_sChar_Set, str_sXML, str_sUser_NO, str_sReport_NO, str_sReport_Param});
}

// The empty list gives a span of length 0; the envelope is still built with the service password
// and the answer still needs a "return" element.
std::string clsws_zuRPT_OC4J::wsm_Version() {
  return CallText(kOperations[webservice::kVersion], {});
}

std::string clsws_zuRPT_OC4J::wsm_Report_GetTime() {
  return CallText(kOperations[webservice::kReport_GetTime], {});
}

std::string clsws_zuRPT_OC4J::wsm_Report_Run_PLSQL(const std::string& str_sXML) {
  return CallText(kOperations[webservice::kReport_Run_PLSQL], {str_sXML});
}

std::int32_t clsws_zuRPT_OC4J::wsm_Report_Delete_Excel_Temp(const std::string& str_sPK_CODE) {
  return CallNumber(kOperations[webservice::kReport_Delete_Excel_Temp], {str_sPK_CODE});
}

std::int32_t clsws_zuRPT_OC4J::wsm_Report_Mail_Operation(const std::string& str_sType,
                                                         const std::string& str_sPK_NO,
                                                         const std::string& str_sMessage) {
  return CallNumber(kOperations[webservice::kReport_Mail_Operation],
                    {str_sType, str_sPK_NO, str_sMessage});
}

std::int32_t clsws_zuRPT_OC4J::wsm_Excel_Setting_Save(const std::string& str_sCode,
                                                      const std::string& str_sValue,
                                                      const std::string& str_sDescription) {
  return CallNumber(kOperations[webservice::kExcel_Setting_Save],
                    {str_sCode, str_sValue, str_sDescription});
}

}  // namespace tarvo
