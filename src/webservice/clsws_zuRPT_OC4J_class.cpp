// Automation wrapper of the web-service client: the 25 members in catalogue
// order, with argument names, passing and result kinds taken from the
// operation table. Errors of the client reach the caller unchanged.
#include "webservice/clsws_zuRPT_OC4J_class.h"

#include "automation/class_builder.h"
#include "automation/identifiers.h"
#include "tarvo/clsws_zuRPT_OC4J.h"
#include "webservice/operations.h"

#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace tarvo::webservice {
namespace {

using automation::ArgInfo;
using automation::Args;
using automation::ClassBuilder;
using automation::Variant;
using automation::VarType;
using Client = clsws_zuRPT_OC4J;

// Builds the automation description of the client once and hands out a reference to it. Define
// calls Add for each operation; Add takes the member's name and, through ArgsOf, its argument list
// from the table, and derives the result type from the lambda it is given. At call time the stored
// handler runs that lambda on the client object and wraps the result in a Variant. The lambdas
// read arguments by position, so their indexes must match both the table row and the parameter
// order of the C++ member.
std::vector<ArgInfo> ArgsOf(OperationIndex index) {
  const Operation& op = kOperations[index];
  std::vector<ArgInfo> args;
  for (std::size_t i = 0; i < op.argument_count; ++i) {
    const Argument& a = op.arguments[i];
    std::string name(a.parameter);
    switch (a.passing) {
      case Passing::kByValue:
        args.push_back(automation::ByVal(name, VarType::kText));
        break;
      case Passing::kByRef:
        args.push_back(automation::ByRef(name, VarType::kText));
        break;
      case Passing::kOptional:
        args.push_back(automation::OptionalByRef(name, VarType::kText));
        break;
      // Declared without a fixed type, so the value can be handed to the member as it is and
      // converted there; the other three kinds are declared as text.
      case Passing::kVariant:
        args.push_back(automation::ByVal(name, VarType::kVariant));
        break;
    }
  }
  return args;
}

// Adds member `index` with `call` as its handler; the result kind follows the
// C++ member, which must agree with the table.
template <class Call>
void Add(ClassBuilder<Client>& builder, OperationIndex index, Call call) {
  const Operation& op = kOperations[index];
  using Result = std::invoke_result_t<Call, Client&, Args&>;
  constexpr bool kText = std::is_same_v<Result, std::string>;
  // The lambda's type is known at compile time but the table is read at run time, hence a check
  // while the class is being defined. For example, wsm_Version returns std::string, so a row for
  // it with a number result throws here instead of failing in std::get on the first call.
  if (kText != op.text_result()) {
    throw std::logic_error(std::string(op.method) + ": result kind differs from the table");
  }
  // Only the branch that fits Result is instantiated, so each lambda needs to work with just one
  // of Variant::Text and Variant::I4.
  if constexpr (kText) {
    // The lambda is captured by copy because the handler is kept by the builder after Add has
    // returned.
    builder.Method(std::string(op.method), ArgsOf(index), VarType::kText,
                   [call](Client& o, Args& a) { return Variant::Text(call(o, a)); });
  } else {
    builder.Method(std::string(op.method), ArgsOf(index), VarType::kI4,
                   [call](Client& o, Args& a) { return Variant::I4(call(o, a)); });
  }
}

// A new operation needs a table row, a client member and an Add line here, placed in catalogue
// order. The handlers only read their arguments: those declared by reference are not written back.
std::shared_ptr<const automation::ClassDef<Client>> Define() {
  ClassBuilder<Client> b(automation::kClswsZuRptOc4jIds);
  Add(b, kUser_Check,
      [](Client& o, Args& a) { return o.wsm_User_Check(a[0].text(), a[1].text()); });
  Add(b, kGet_Constant, [](Client& o, Args& a) {
    return o.wsm_Get_Constant(a[0].text(), a[1].text(), a[2].text(), a[3].text());
  });
  Add(b, kGet_GLRPT_Data, [](Client& o, Args& a) { return o.wsm_Get_GLRPT_Data(a[0].text()); });
  Add(b, kGet_RstZipUnicode, [](Client& o, Args& a) {
    return o.wsm_Get_RstZipUnicode(a[0].text(), a[1].text(), a[2].text(), a[3].text());
  });
  Add(b, kReport_SaveUnicode,
      [](Client& o, Args& a) { return o.wsm_Report_SaveUnicode(a[0].text()); });
  Add(b, kReport_Field_Save,
      [](Client& o, Args& a) { return o.wsm_Report_Field_Save(a[0].text()); });
  Add(b, kReport_Import_SaveUnicode,
      [](Client& o, Args& a) { return o.wsm_Report_Import_SaveUnicode(a[0].text()); });
  Add(b, kReport_LOC_SaveUnicode,
      [](Client& o, Args& a) { return o.wsm_Report_LOC_SaveUnicode(a[0].text()); });
  Add(b, kGetReport_Right,
      [](Client& o, Args& a) { return o.wsm_GetReport_Right(a[0].text(), a[1].text()); });
  Add(b, kGetLOC_Right, [](Client& o, Args& a) { return o.wsm_GetLOC_Right(a[0].text()); });
  Add(b, kReport_ReOrder, [](Client& o, Args& a) { return o.wsm_Report_ReOrder(a[0].text()); });
  Add(b, kReport_Right_SaveUnicode,
      [](Client& o, Args& a) { return o.wsm_Report_Right_SaveUnicode(a[0].text()); });
  // The second argument goes over as a whole Variant, without text(), because the member does its
  // own conversion to text and reports a failure under the operation's tag.
  Add(b, kReport_DeleteReports,
      [](Client& o, Args& a) { return o.wsm_Report_DeleteReports(a[0].text(), a[1]); });
  Add(b, kOutTime_Check,
      [](Client& o, Args& a) { return o.wsm_OutTime_Check(a[0].text(), a[1].text()); });
  Add(b, kOutTime_Modify, [](Client& o, Args& a) { return o.wsm_OutTime_Modify(a[0].text()); });
  Add(b, kReport_GEORight, [](Client& o, Args& a) {
    return o.wsm_Report_GEORight(a[0].text(), a[1].text(), a[2].text(), a[3].text(), a[4].text());
  });
  Add(b, kCharset_Save, [](Client& o, Args& a) { return o.wsm_Charset_Save(a[0].text()); });
  Add(b, kReport_Term_SaveUnicode,
      [](Client& o, Args& a) { return o.wsm_Report_Term_SaveUnicode(a[0].text()); });
  Add(b, kGet_FinanceData, [](Client& o, Args& a) {
    return o.wsm_Get_FinanceData(a[0].text(), a[1].text(), a[2].text(), a[3].text(), a[4].text());
  });
  // This operation and the next take no arguments, so the Args parameter is left unnamed and
  // nothing is indexed.
  Add(b, kVersion, [](Client& o, Args&) { return o.wsm_Version(); });
  Add(b, kReport_GetTime, [](Client& o, Args&) { return o.wsm_Report_GetTime(); });
  Add(b, kReport_Run_PLSQL, [](Client& o, Args& a) { return o.wsm_Report_Run_PLSQL(a[0].text()); });
  Add(b, kReport_Delete_Excel_Temp,
      [](Client& o, Args& a) { return o.wsm_Report_Delete_Excel_Temp(a[0].text()); });
  Add(b, kReport_Mail_Operation, [](Client& o, Args& a) {
    return o.wsm_Report_Mail_Operation(a[0].text(), a[1].text(), a[2].text());
  });
  Add(b, kExcel_Setting_Save, [](Client& o, Args& a) {
    return o.wsm_Excel_Setting_Save(a[0].text(), a[1].text(), a[2].text());
  });
  return b.Build();
}

}  // namespace

const automation::ClassFactory& ClswsZuRptOc4jClass() {
  // Initialised on the first call, once even if several threads arrive together. If Define throws,
  // the static stays unset, the exception reaches the caller and the next call tries again. The
  // shared_ptr keeps the definition alive until static objects are destroyed, so callers may hold
  // the reference until then.
  static const auto def = Define();
  return *def;
}

}  // namespace tarvo::webservice
