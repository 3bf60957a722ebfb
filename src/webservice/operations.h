// The operation catalogue of the report service: one row per operation, in the
// member order of the client's interface (dispatch ids follow it). Each row says how the request is written (operation
// element, credentials, argument elements and their escaping), how the "return"
// text becomes the result, how failures end, and the error source tag. The
// client, its envelope builder and its automation wrapper all read this table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarvo::webservice {

enum class Credentials : std::uint8_t {
  kNone,
  kUserCode,  // <sUser_Code>1</sUser_Code> then <sPassword>
  kUserNo,    // <sUser_NO>1</sUser_NO> then <sPassword>
};

enum class Escaping : std::uint8_t { kEsc, kRaw };

enum class Passing : std::uint8_t {
  kByValue,
  kByRef,     // by reference; the member does not change it
  kOptional,  // optional, by reference; the empty text when omitted
  kVariant,   // any value, sent as its text form
};

enum class Conversion : std::uint8_t {
  kAsIs,           // text result: the "return" text unchanged
  kNumber,         // 32-bit result: leading number, rounded half to even
  kOneOrZero,      // 32-bit result: 1 for exactly "1", else 0
  kOneOrMinusOne,  // 32-bit result: 1 for exactly "1", else -1
};

enum class FailureKind : std::uint8_t {
  kStandard,  // XML load failures: message box; others: raised to the caller
  kQuiet,     // XML load failures: message box; others: empty text, no error
  kLogged,    // every failure written to the log; result 0, no error
};

struct Argument {
  std::string_view element;    // "sSQL"
  std::string_view parameter;  // "str_sSQL"
  Escaping escaping;
  Passing passing;
};

inline constexpr std::size_t kMaxArguments = 5;

struct Operation {
  std::string_view method;   // "wsm_Get_RstZipUnicode"
  std::string_view element;  // "Get_RstZipUnicode", written with the prefix q1
  Credentials credentials;
  std::size_t argument_count;
  std::array<Argument, kMaxArguments> arguments;
  Conversion conversion;
  FailureKind failure;
  std::string_view tag;  // error source; empty where no error is raised

  bool text_result() const { return conversion == Conversion::kAsIs; }
};

// Catalogue positions, in member order.
enum OperationIndex : std::size_t {
  kUser_Check,
  kGet_Constant,
  kGet_GLRPT_Data,
  kGet_RstZipUnicode,
  kReport_SaveUnicode,
  kReport_Field_Save,
  kReport_Import_SaveUnicode,
  kReport_LOC_SaveUnicode,
  kGetReport_Right,
  kGetLOC_Right,
  kReport_ReOrder,
  kReport_Right_SaveUnicode,
  kReport_DeleteReports,
  kOutTime_Check,
  kOutTime_Modify,
  kReport_GEORight,
  kCharset_Save,
  kReport_Term_SaveUnicode,
  kGet_FinanceData,
  kVersion,
  kReport_GetTime,
  kReport_Run_PLSQL,
  kReport_Delete_Excel_Temp,
  kReport_Mail_Operation,
  kExcel_Setting_Save,
  kOperationCount,
};

extern const std::array<Operation, kOperationCount> kOperations;

}  // namespace tarvo::webservice
