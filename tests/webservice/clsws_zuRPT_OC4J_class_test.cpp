// The automation class clsws_zuRPT_OC4J: its interface (member order,
// ids, argument names and passing, result kinds) and calls through the
// dispatcher, with the client's errors reaching the caller unchanged.
#include "webservice/clsws_zuRPT_OC4J_class.h"

#include "automation/dispatch.h"
#include "client_fixture.h"

namespace tarvo::webservice::testing {
namespace {

using automation::MemberKind;
using automation::Variant;
using automation::VarType;

// "name" by value, "&name" by reference, "[name]" optional, "*name" variant.
struct Published {
  const char* name;
  // Only two result kinds occur in the table: kI4 for members that answer a number and kText for
  // those that answer a string.
  VarType result;
  // Each entry is the text Describe() must give for that argument, so passing and optionality are
  // compared as part of the string.
  std::vector<std::string> args;
};

// The row's position fixes the expected id: row 0, wsm_User_Check, is id 1 and row 1,
// wsm_Get_Constant, is id 2. Inserting or moving a row therefore shifts the id expected of the
// rows after it.
const Published kInterface[] = {
    {"wsm_User_Check", VarType::kI4, {"str_p_UserName", "str_p_PassWord"}},
    {"wsm_Get_Constant",
     VarType::kText,
     {"str_p_CharSet", "str_p_Con_Code", "str_p_Con_Value", "str_p_Con_Def"}},
    {"wsm_Get_GLRPT_Data", VarType::kText, {"str_sXML"}},
    {"wsm_Get_RstZipUnicode",
     VarType::kText,
     {"str_sSQL", "[str_sUser_NO]", "[str_sReport_NO]", "[str_sReport_Param]"}},
    {"wsm_Report_SaveUnicode", VarType::kI4, {"str_sXML"}},
    {"wsm_Report_Field_Save", VarType::kI4, {"str_sXML"}},
    {"wsm_Report_Import_SaveUnicode", VarType::kI4, {"str_sXML"}},
    {"wsm_Report_LOC_SaveUnicode", VarType::kI4, {"str_sXML"}},
    {"wsm_GetReport_Right", VarType::kI4, {"str_sUser_NO", "str_sReport_NO"}},
    {"wsm_GetLOC_Right", VarType::kI4, {"str_sUser_NO"}},
    {"wsm_Report_ReOrder", VarType::kI4, {"str_pChar_Set"}},
    {"wsm_Report_Right_SaveUnicode", VarType::kI4, {"str_sXML"}},
    {"wsm_Report_DeleteReports", VarType::kI4, {"str_sReport_Code", "*str_sIsDetail"}},
    {"wsm_OutTime_Check", VarType::kI4, {"str_p_Time", "str_p_Second"}},
    {"wsm_OutTime_Modify", VarType::kI4, {"str_sPK_CODE"}},
    {"wsm_Report_GEORight",
     VarType::kI4,
     {"str_p_User_NO", "str_p_Module_NO", "str_p_Module_Name", "str_p_App_NO", "str_p_Loc_NO"}},
    {"wsm_Charset_Save", VarType::kI4, {"str_sXML"}},
    {"wsm_Report_Term_SaveUnicode", VarType::kI4, {"str_sXML"}},
    {"wsm_Get_FinanceData",
     VarType::kText,
     {"str_sChar_Set", "str_sXML", "[str_sUser_NO]", "[str_sReport_NO]", "[str_sReport_Param]"}},
    {"wsm_Version", VarType::kText, {}},
    {"wsm_Report_GetTime", VarType::kText, {}},
    {"wsm_Report_Run_PLSQL", VarType::kText, {"str_sXML"}},
    {"wsm_Report_Delete_Excel_Temp", VarType::kI4, {"&str_sPK_CODE"}},
    {"wsm_Report_Mail_Operation", VarType::kI4, {"&str_sType", "&str_sPK_NO", "&str_sMessage"}},
    {"wsm_Excel_Setting_Save", VarType::kI4, {"str_sCode", "str_sValue", "str_sDescription"}},
};

// Builds the marked form used in kInterface from an argument's published data, so a whole list
// compares as strings: a by-reference text argument named str_sType gives "&str_sType".
std::string Describe(const automation::ArgInfo& a) {
  // Variants return before the other checks, so the table does not show whether a variant argument
  // is by reference or optional.
  if (a.type == VarType::kVariant) return "*" + a.name;
  EXPECT_EQ(a.type, VarType::kText) << a.name;
  if (a.optional) {
    // The brackets take the place of the "&" mark, so by-reference passing of an optional argument
    // has to be checked here.
    EXPECT_TRUE(a.by_ref) << a.name;
    return "[" + a.name + "]";
  }
  return (a.by_ref ? "&" : "") + a.name;
}

TEST(ClswsZuRptOc4jClassTest, PublishesTheMembersInCatalogueOrder) {
  const automation::ClassInfo& info = ClswsZuRptOc4jClass().info();
  EXPECT_EQ(info.class_name, "clsws_zuRPT_OC4J");
  EXPECT_EQ(info.prog_id, "tarvo_Excel_Report.clsws_zuRPT_OC4J");
  EXPECT_EQ(info.interface_name, "_clsws_zuRPT_OC4J");
  // Must stop the test on a mismatch, because the loop below indexes kInterface with the member
  // count.
  ASSERT_EQ(info.members.size(), std::size(kInterface));
  for (std::size_t i = 0; i < info.members.size(); ++i) {
    const automation::MemberInfo& m = info.members[i];
    EXPECT_EQ(m.name, kInterface[i].name);
    EXPECT_EQ(m.id, static_cast<automation::DispId>(i + 1)) << m.name;
    EXPECT_EQ(m.kind, MemberKind::kMethod) << m.name;
    EXPECT_EQ(m.result, kInterface[i].result) << m.name;
    std::vector<std::string> args;
    for (const auto& a : m.args) args.push_back(Describe(a));
    EXPECT_EQ(args, kInterface[i].args) << m.name;
  }
  EXPECT_NE(
      automation::FindClass(automation::PublicClasses(), "tarvo_Excel_Report.clsws_zuRPT_OC4J"),
      nullptr);
}

using ClswsZuRptOc4jObjectTest = ClientTest;

TEST_F(ClswsZuRptOc4jObjectTest, CallsReachTheServiceAndErrorsTheCaller) {
  auto object = ClswsZuRptOc4jClass().Create();
  server_.AnswerReturn("B64");
  // One argument for a member that takes four; the dispatcher has to accept the shorter list.
  std::vector<Variant> args = {Variant::Text("select 1")};  // optional ones left out
  EXPECT_EQ(automation::InvokeByName(*object, "wsm_Get_RstZipUnicode", MemberKind::kMethod, args),
            Variant::Text("B64"));
  ASSERT_EQ(server_.requests().size(), 1u);
  // An omitted optional argument still gets its element, with empty content, rather than being
  // dropped from the request.
  EXPECT_NE(server_.requests()[0].body.find("<sUser_NO xsi:type='xsd:string'></sUser_NO>"),
            std::string::npos);

  server_.AnswerReturn("1");
  // The second parameter is a variant, so the 16-bit number 7 is passed as it is and written as
  // the text "7".
  args = {Variant::Text("R"), Variant::I2(7)};
  EXPECT_EQ(
      automation::InvokeByName(*object, "wsm_Report_DeleteReports", MemberKind::kMethod, args),
      Variant::I4(1));
  EXPECT_NE(server_.requests()[1].body.find("<sIsDetail xsi:type='xsd:string'>7</sIsDetail>"),
            std::string::npos);

  // A number goes to a by-reference text parameter, which needs a conversion; the caller's own
  // variant must keep its type and value. The server still answers "1" from the earlier setting.
  args = {Variant::I4(3), Variant::Text("5"), Variant::Text("m")};
  EXPECT_EQ(
      automation::InvokeByName(*object, "wsm_Report_Mail_Operation", MemberKind::kMethod, args),
      Variant::I4(1));
  EXPECT_EQ(args[0], Variant::I4(3)) << "by-reference arguments come back unchanged";

  server_.Answer(200, FaultEnvelope("soap:Server", "no such report"));
  args = {Variant::Text("R"), Variant::Bool(true)};
  auto e = ErrorOf([&] {
    automation::InvokeByName(*object, "wsm_Report_DeleteReports", MemberKind::kMethod, args);
  });
  // This is 0x80040000 as a signed 32-bit number, the base value for user-defined automation
  // errors.
  EXPECT_EQ(e.number(), -2147221504);
  // The source is a text of its own here, not the name of the member called; callers see exactly
  // this string.
  EXPECT_EQ(e.source(), "wsm_Report_DeleteAllReport");
  EXPECT_EQ(e.description(), "no such report");
}

}  // namespace
}  // namespace tarvo::webservice::testing
