// Automation wrapper of the report object: the 23 properties as read and write
// accessors, then the 29 methods, in the interface order its callers rely on,
// each bound to the C++ member of the same name.
#include "engine/Czu_Excel_Report_class.h"

#include "automation/class_builder.h"
#include "automation/identifiers.h"
#include "tarvo/Czu_Excel_Report.h"

namespace tarvo::engine {

using automation::Args;
using automation::ByRef;
using automation::ByVal;
using automation::ClassBuilder;
using automation::Variant;
using automation::VarType;
using R = Czu_Excel_Report;

namespace {

// Binds a method without arguments that returns text.
ClassBuilder<R>& TextGetter(ClassBuilder<R>& b, const char* name, std::string (R::*member)()) {
  // The handler captures the member pointer by value, because it runs long after this function has
  // returned. The argument list is empty, so the handler ignores its Args.
  return b.Method(name, {}, VarType::kText,
                  [member](R& o, Args&) { return Variant::Text((o.*member)()); });
}

// The handlers that use this list read a[0] as sWSDL and a[1] as sCHAR_SET, so the order here must
// match the order of the parameters in the C++ members.
std::vector<automation::ArgInfo> EndpointArgs() {
  return {ByVal("sWSDL", VarType::kText), ByVal("sCHAR_SET", VarType::kText)};
}

}  // namespace

// Builds the class description on the first call and returns the same object from then on; the
// language guarantees that a function-local static is initialised once, even when threads race to
// the first call. The sequence of the calls on b is the interface order, so a member added or
// moved in the middle shifts all members after it.
const automation::ClassFactory& CzuExcelReportClass() {
  static const auto def = [] {
    ClassBuilder<R> b(automation::kCzuExcelReportIds);
    // A property is bound directly to a data member, so reading or writing it runs no code of the
    // report object. The order differs from the table in fGet_Setting: m_MAIL_QUERY_NEXT follows
    // m_CHAR_SET here but precedes m_WSDL there. Neither list should be rearranged to match the
    // other.
    b.Property("m_Overtime", &R::m_Overtime)
        .Property("m_Socket_Server", &R::m_Socket_Server)
        .Property("m_Socket_Port", &R::m_Socket_Port)
        .Property("m_SMTP_Server", &R::m_SMTP_Server)
        .Property("m_SMTP_Port", &R::m_SMTP_Port)
        .Property("m_Mail_Encoding", &R::m_Mail_Encoding)
        .Property("m_SMTP_NeedCheck", &R::m_SMTP_NeedCheck)
        .Property("m_Mail_User", &R::m_Mail_User)
        .Property("m_Mail_Password", &R::m_Mail_Password)
        .Property("m_Mail_From", &R::m_Mail_From)
        .Property("m_MAIL_URL_PATH", &R::m_MAIL_URL_PATH)
        .Property("m_MAIL_FILE_PATH", &R::m_MAIL_FILE_PATH)
        .Property("m_MAIL_ATTACHMENT_URL", &R::m_MAIL_ATTACHMENT_URL)
        .Property("m_WSDL", &R::m_WSDL)
        .Property("m_MODEL_PATH", &R::m_MODEL_PATH)
        .Property("m_CHAR_SET", &R::m_CHAR_SET)
        .Property("m_MAIL_QUERY_NEXT", &R::m_MAIL_QUERY_NEXT)
        .Property("m_MAIL_INTERVAL_TIME", &R::m_MAIL_INTERVAL_TIME)
        .Property("m_MAIL_INTERVAL", &R::m_MAIL_INTERVAL)
        .Property("m_MAIL_TIME", &R::m_MAIL_TIME)
        .Property("m_MAIL_OVERTIME_DAYS", &R::m_MAIL_OVERTIME_DAYS)
        .Property("m_MAIL_AUTO_START_OS", &R::m_MAIL_AUTO_START_OS)
        .Property("m_MAIL_AUTO_START_SERVICE", &R::m_MAIL_AUTO_START_SERVICE);

    // Each entry gives the name, the argument list, the result type and the handler. The three
    // parts after the name must agree: fInit declares one text and a kI2 result, so its handler
    // reads a[0].text() and wraps the answer in Variant::I2.
    b.Method("fInit", {ByVal("pPath", VarType::kText)}, VarType::kI2,
             [](R& o, Args& a) { return Variant::I2(o.fInit(a[0].text())); })
        .Method("fGet_SYS_SETTING", {ByVal("sSET_ID", VarType::kText)}, VarType::kText,
                [](R& o, Args& a) { return Variant::Text(o.fGet_SYS_SETTING(a[0].text())); })
        .Method("fGet_Term", {ByVal("iTerm_NO", VarType::kI2), ByVal("sDefault", VarType::kText)},
                VarType::kText,
                [](R& o, Args& a) { return Variant::Text(o.fGet_Term(a[0].i2(), a[1].text())); })
        .Method("fGet_Setting", {}, VarType::kI2,
                [](R& o, Args&) { return Variant::I2(o.fGet_Setting()); })
        .Method("fDelete_OverTime_Data", EndpointArgs(), VarType::kI2,
                [](R& o, Args& a) {
                  return Variant::I2(o.fDelete_OverTime_Data(a[0].text(), a[1].text()));
                })
        .Method("fReport_Mail_Success", EndpointArgs(), VarType::kI2,
                [](R& o, Args& a) {
                  return Variant::I2(o.fReport_Mail_Success(a[0].text(), a[1].text()));
                })
        .Method("fReport_Mail_Fail",
                {ByVal("sWSDL", VarType::kText), ByVal("sCHAR_SET", VarType::kText),
                 ByVal("sMessage", VarType::kText)},
                VarType::kI2,
                [](R& o, Args& a) {
                  // The message follows the endpoint pair, which is why it is a[2]; the list is
                  // written out because EndpointArgs covers only the first two.
                  return Variant::I2(o.fReport_Mail_Fail(a[0].text(), a[1].text(), a[2].text()));
                })
        .Method("fSetting_Show", {}, VarType::kVariant,
                [](R& o, Args&) { return o.fSetting_Show(); });
    // TextGetter is a free function that takes the builder, so the chain stops here and these are
    // separate statements. They run in sequence on the same builder, which keeps their place
    // between fSetting_Show and fSetExcel_Visible.
    TextGetter(b, "fGet_PK_NO", &R::fGet_PK_NO);
    TextGetter(b, "fGet_Report_Code", &R::fGet_Report_Code);
    TextGetter(b, "fGet_Attachment_FLG", &R::fGet_Attachment_FLG);
    TextGetter(b, "fGet_Report_Name", &R::fGet_Report_Name);
    TextGetter(b, "fGet_Mail_FROM", &R::fGet_Mail_FROM);
    TextGetter(b, "fGet_Mail_To", &R::fGet_Mail_To);
    TextGetter(b, "fGet_Mail_CC", &R::fGet_Mail_CC);
    TextGetter(b, "fGet_Mail_BCC", &R::fGet_Mail_BCC);
    TextGetter(b, "fGet_Mail_SUBJECT", &R::fGet_Mail_SUBJECT);
    TextGetter(b, "fGet_Mail_BODY", &R::fGet_Mail_BODY);
    TextGetter(b, "fGet_NEED_MAIL", &R::fGet_NEED_MAIL);
    TextGetter(b, "fGet_NEED_FAX", &R::fGet_NEED_FAX);
    TextGetter(b, "fGet_FAX_NUMBER", &R::fGet_FAX_NUMBER);
    TextGetter(b, "fGet_Attachment", &R::fGet_Attachment);
    // bVisible is by reference and only read; the handler works on a copy so
    // the caller's value is written back unchanged.
    b.Method("fSetExcel_Visible", {ByRef("bVisible", VarType::kBool)}, VarType::kBool,
             [](R& o, Args& a) {
               // The member takes a bool&, which cannot bind to a temporary, so a named variable
               // is needed in any case.
               bool visible = a[0].boolean();
               return Variant::Bool(o.fSetExcel_Visible(visible));
             });
    // Registered apart from the other text getters because its place in the interface is between
    // fSetExcel_Visible and fDelete_Excel_Temp.
    TextGetter(b, "fGet_WSDL_CHAR", &R::fGet_WSDL_CHAR);
    b.Method("fDelete_Excel_Temp", EndpointArgs(), VarType::kBool,
             [](R& o, Args& a) {
               return Variant::Bool(o.fDelete_Excel_Temp(a[0].text(), a[1].text()));
             })
        .Method("fInitXLA", {}, VarType::kI2, [](R& o, Args&) { return Variant::I2(o.fInitXLA()); })
        .Method("fQuery",
                {ByVal("sPK_NO_WSDL", VarType::kText), ByVal("sWSDL", VarType::kText),
                 ByVal("sCHAR_SET", VarType::kText), ByVal("sPK_NO_Last", VarType::kText)},
                VarType::kI2,
                [](R& o, Args& a) {
                  // The key comes first here, so the endpoint is a[1] and a[2] rather than a[0]
                  // and a[1] as in the methods built with EndpointArgs.
                  return Variant::I2(o.fQuery(a[0].text(), a[1].text(), a[2].text(), a[3].text()));
                })
        .Method("fGet_DB_Value",
                {ByVal("sWSDL", VarType::kText), ByVal("sCHAR_SET", VarType::kText),
                 ByVal("sSQL", VarType::kText), ByVal("sField", VarType::kText)},
                VarType::kText,
                [](R& o, Args& a) {
                  // All four arguments are texts, so the compiler would not notice two swapped
                  // indexes; compare them with the list above when changing either.
                  return Variant::Text(
                      o.fGet_DB_Value(a[0].text(), a[1].text(), a[2].text(), a[3].text()));
                })
        .Method("getExcelVersion", {}, VarType::kI2,
                [](R& o, Args&) { return Variant::I2(o.getExcelVersion()); });
    return b.Build();
  }();
  // The static keeps the description alive after this function returns, so callers may hold on to
  // the reference while the program runs.
  return *def;
}

}  // namespace tarvo::engine
