// The automation surface of the report object: members in the interface order
// with their ids and identifiers, and calls through the dispatcher.
#include "engine/Czu_Excel_Report_class.h"

#include "automation/class_builder.h"
#include "automation/dispatch.h"
#include "automation/error.h"
#include "automation/object.h"
#include "engine_fixture.h"
#include "no_display.h"
#include "tarvo/Czu_Excel_Report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvo::engine::testing {
namespace {

using automation::MemberKind;
using automation::Variant;
using automation::VarType;

// The order is part of the expectation: the position gives the dispatch id, from 1 for m_Overtime
// to 23 for the last name. Inserting a name in the middle shifts every later id, those of the
// methods included.
constexpr const char* kProperties[] = {"m_Overtime",
                                       "m_Socket_Server",
                                       "m_Socket_Port",
                                       "m_SMTP_Server",
                                       "m_SMTP_Port",
                                       "m_Mail_Encoding",
                                       "m_SMTP_NeedCheck",
                                       "m_Mail_User",
                                       "m_Mail_Password",
                                       "m_Mail_From",
                                       "m_MAIL_URL_PATH",
                                       "m_MAIL_FILE_PATH",
                                       "m_MAIL_ATTACHMENT_URL",
                                       "m_WSDL",
                                       "m_MODEL_PATH",
                                       "m_CHAR_SET",
                                       "m_MAIL_QUERY_NEXT",
                                       "m_MAIL_INTERVAL_TIME",
                                       "m_MAIL_INTERVAL",
                                       "m_MAIL_TIME",
                                       "m_MAIL_OVERTIME_DAYS",
                                       "m_MAIL_AUTO_START_OS",
                                       "m_MAIL_AUTO_START_SERVICE"};

// The expected signature of one method. Rows are compared by position, so their order matters as
// much as their content.
struct MethodRow {
  const char* name;
  std::vector<std::pair<const char*, VarType>> args;
  VarType result;
};

const std::vector<MethodRow>& Methods() {
  using V = VarType;
  // The two arguments that several methods take in the same form. They are copied into the table,
  // so it does not depend on these locals after the first call.
  const std::pair<const char*, V> wsdl{"sWSDL", V::kText}, chars{"sCHAR_SET", V::kText};
  static const std::vector<MethodRow> rows = {
      {"fInit", {{"pPath", V::kText}}, V::kI2},
      {"fGet_SYS_SETTING", {{"sSET_ID", V::kText}}, V::kText},
      {"fGet_Term", {{"iTerm_NO", V::kI2}, {"sDefault", V::kText}}, V::kText},
      {"fGet_Setting", {}, V::kI2},
      {"fDelete_OverTime_Data", {wsdl, chars}, V::kI2},
      {"fReport_Mail_Success", {wsdl, chars}, V::kI2},
      {"fReport_Mail_Fail", {wsdl, chars, {"sMessage", V::kText}}, V::kI2},
      {"fSetting_Show", {}, V::kVariant},
      {"fGet_PK_NO", {}, V::kText},
      {"fGet_Report_Code", {}, V::kText},
      {"fGet_Attachment_FLG", {}, V::kText},
      {"fGet_Report_Name", {}, V::kText},
      {"fGet_Mail_FROM", {}, V::kText},
      {"fGet_Mail_To", {}, V::kText},
      {"fGet_Mail_CC", {}, V::kText},
      {"fGet_Mail_BCC", {}, V::kText},
      {"fGet_Mail_SUBJECT", {}, V::kText},
      {"fGet_Mail_BODY", {}, V::kText},
      {"fGet_NEED_MAIL", {}, V::kText},
      {"fGet_NEED_FAX", {}, V::kText},
      {"fGet_FAX_NUMBER", {}, V::kText},
      {"fGet_Attachment", {}, V::kText},
      {"fSetExcel_Visible", {{"bVisible", V::kBool}}, V::kBool},
      {"fGet_WSDL_CHAR", {}, V::kText},
      {"fDelete_Excel_Temp", {wsdl, chars}, V::kBool},
      {"fInitXLA", {}, V::kI2},
      {"fQuery", {{"sPK_NO_WSDL", V::kText}, wsdl, chars, {"sPK_NO_Last", V::kText}}, V::kI2},
      {"fGet_DB_Value", {wsdl, chars, {"sSQL", V::kText}, {"sField", V::kText}}, V::kText},
      {"getExcelVersion", {}, V::kI2},
  };
  return rows;
}

TEST(ReportClassTest, IdentifiersAndMembersInPublishedOrder) {
  const automation::ClassInfo& info = CzuExcelReportClass().info();
  EXPECT_EQ(info.class_name, "Czu_Excel_Report");
  EXPECT_EQ(info.prog_id, "tarvo_Excel_Report.Czu_Excel_Report");
  // COM clients find the class by its CLSID, and early-bound ones ask for the interface by its
  // IID, so a changed value would cut off existing clients.
  EXPECT_EQ(info.clsid, "{1D8F8316-DB4E-469F-AA2D-A0CC07466DE6}");
  EXPECT_EQ(info.interface_name, "_Czu_Excel_Report");
  EXPECT_EQ(info.iid, "{C1D7C45D-D825-405D-B369-185D178929B3}");
  // Each of the 23 properties has a read and a write member, and 29 methods follow, which makes
  // 75. Stopping here on a mismatch also keeps the indexing below within range.
  ASSERT_EQ(info.members.size(), 2 * std::size(kProperties) + Methods().size());

  std::size_t i = 0;
  automation::DispId id = 0;
  for (const char* property : kProperties) {
    SCOPED_TRACE(property);
    const VarType type = std::string(property) == "m_Overtime" ? VarType::kI2 : VarType::kText;
    // The read member comes directly before the write member, so these two lines must stay in this
    // order.
    const auto& get = info.members[i++];
    const auto& put = info.members[i++];
    EXPECT_EQ(get.name, property);
    EXPECT_EQ(get.kind, MemberKind::kPropertyGet);
    EXPECT_EQ(get.result, type);
    EXPECT_EQ(put.name, property);
    EXPECT_EQ(put.kind, MemberKind::kPropertyPut);
    ASSERT_EQ(put.args.size(), 1u);
    EXPECT_EQ(put.args[0].type, type);
    EXPECT_EQ(get.id, put.id) << "read and write share an id";
    // The id goes up once per property, not once per member, so it stands at 23 when the methods
    // start.
    EXPECT_EQ(get.id, ++id);
  }
  for (const MethodRow& row : Methods()) {
    SCOPED_TRACE(row.name);
    const auto& m = info.members[i++];
    EXPECT_EQ(m.name, row.name);
    EXPECT_EQ(m.kind, MemberKind::kMethod);
    // Methods continue the numbering of the properties: fInit is 24 and getExcelVersion is 52.
    EXPECT_EQ(m.id, ++id);
    EXPECT_EQ(m.result, row.result);
    ASSERT_EQ(m.args.size(), row.args.size());
    for (std::size_t a = 0; a < m.args.size(); ++a) {
      EXPECT_EQ(m.args[a].name, row.args[a].first);
      EXPECT_EQ(m.args[a].type, row.args[a].second);
      // bVisible is the only argument passed by reference; the dispatcher test below looks at the
      // caller's value after the call.
      EXPECT_EQ(m.args[a].by_ref, std::string(row.name) == "fSetExcel_Visible");
      EXPECT_FALSE(m.args[a].optional);
    }
  }
}

class ReportDispatchTest : public EngineTest {};

TEST_F(ReportDispatchTest, PropertiesAndMethodsThroughTheDispatcher) {
  UseFolder();
  std::shared_ptr<automation::Object> object = CzuExcelReportClass().Create();
  // Gives direct access to the report inside the automation object, so values set through the
  // dispatcher can be checked on the fields themselves. The raw pointer does not keep the report
  // alive.
  Czu_Excel_Report* report = automation::Unwrap<Czu_Excel_Report>(*object);
  ASSERT_NE(report, nullptr);

  std::vector<Variant> args{Variant::Text("25")};  // coerced to a 16-bit integer
  // The name is written with a small "o", so the dispatcher has to find members without regard to
  // case.
  automation::InvokeByName(*object, "m_overtime", MemberKind::kPropertyPut, args);
  EXPECT_EQ(report->m_Overtime, 25);
  std::vector<Variant> none;
  EXPECT_EQ(automation::InvokeByName(*object, "m_Overtime", MemberKind::kPropertyGet, none),
            Variant::I2(25));

  // Despite its name this property is text, so a value that is not a number is stored as it is.
  args = {Variant::Text("outside")};
  automation::InvokeByName(*object, "m_MAIL_OVERTIME_DAYS", MemberKind::kPropertyPut, args);
  EXPECT_EQ(report->m_MAIL_OVERTIME_DAYS, "outside");

  // The getter reads the process-wide job record, so setting the field there is enough and no
  // query has to run.
  base::State().job.MAIL_TO = "to@example.org";
  EXPECT_EQ(automation::InvokeByName(*object, "fGet_Mail_To", MemberKind::kMethod, none),
            Variant::Text("to@example.org"));

  // bVisible comes back unchanged; without an application the answer is true.
  std::vector<Variant> visible{Variant::Bool(true)};
  EXPECT_EQ(automation::InvokeByName(*object, "fSetExcel_Visible", MemberKind::kMethod, visible),
            Variant::Bool(true));
  EXPECT_EQ(visible[0], Variant::Bool(true));

  EXPECT_EQ(automation::InvokeByName(*object, "getExcelVersion", MemberKind::kMethod, none),
            Variant::I2(12));
  {
    ScopedNoDisplay no_display;  // the dialog would wait for an operator
    EXPECT_TRUE(
        automation::InvokeByName(*object, "fSetting_Show", MemberKind::kMethod, none).is_empty());
  }

  // fQuery takes four arguments, so a single one must be refused by the parameter count.
  std::vector<Variant> too_few{Variant::Text("x")};
  try {
    automation::InvokeByName(*object, "fQuery", MemberKind::kMethod, too_few);
    // Reached only if nothing was thrown. FAIL records the failure and returns from the test, so
    // the handler below does not see it.
    FAIL() << "fQuery with one argument must be refused";
  } catch (const automation::AutomationError& e) {
    EXPECT_EQ(e.number(), automation::kErrBadParamCount);
  }
}

TEST_F(ReportDispatchTest, ReleasingTheLastReferenceIsTheDestruction) {
  UseFolder();
  ASSERT_TRUE(PrepareExcel());
  // Set to something other than empty, so the last check shows that the destruction cleared it.
  base::State().gs_WSDL = "http://127.0.0.1:1/";
  std::shared_ptr<automation::Object> object = CzuExcelReportClass().Create();
  // Drops the calls recorded while the application was being prepared, leaving only those made by
  // the destruction.
  script_->calls.clear();
  // This is the only reference, so the destructor runs before reset returns and its effects can be
  // checked at once.
  object.reset();
  EXPECT_EQ(script_->calls, (std::vector<std::string>{"Application.Quit", "Quit"}));
  EXPECT_EQ(base::State().gs_WSDL, "");
}

}  // namespace
}  // namespace tarvo::engine::testing
