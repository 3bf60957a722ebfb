// Names and identifiers under which clients find the component's classes.
//
// Every public class has a ProgID "tarvo_Excel_Report.<class name>", a class id
// (CLSID) and one interface with its own id (IID). The identifiers of the report
// object are the ones its callers already know; the others were chosen once for
// this library and never change, since clients and registry files keep them.
//
//   type library tarvo_Excel_Report 7.1   {B4FFE464-A42C-487E-B949-4008052838D8}
//   Czu_Excel_Report   {1D8F8316-DB4E-469F-AA2D-A0CC07466DE6}
//     _Czu_Excel_Report  {C1D7C45D-D825-405D-B369-185D178929B3}
//   clsws_zuRPT_OC4J   {FEFB2335-CD84-4889-AC4D-A2B26945E26E}
//     _clsws_zuRPT_OC4J  {0B85F9E3-FAB7-47F8-B5EE-2DF39F2CD2A5}
//   CBase64            {CF7BFBBA-7232-4646-ADA8-78EBB426AE07}
//     _CBase64           {176C8C67-2C4A-426C-B26B-C1CE02E59794}
//   CGZip              {2F343374-6496-435B-9811-D61B0D389192}
//     _CGZip             {7B08AAE6-EDEF-4757-893A-7DBA2D35C3F9}
//
// GUIDs are written in braces with upper-case hex digits; lookups compare them
// without regard to case.
#pragma once

#include <cstdint>

namespace tarvo::automation {

inline constexpr char kTypeLibraryName[] = "tarvo_Excel_Report";
inline constexpr char kTypeLibraryId[] = "{B4FFE464-A42C-487E-B949-4008052838D8}";
inline constexpr std::uint16_t kTypeLibraryMajor = 7;
inline constexpr std::uint16_t kTypeLibraryMinor = 1;

// The names and ids of one public class; ClassBuilder takes one of these.
struct ClassIds {
  const char* class_name;
  const char* prog_id;
  const char* clsid;
  const char* interface_name;
  const char* iid;
};

inline constexpr ClassIds kCzuExcelReportIds{
    "Czu_Excel_Report", "tarvo_Excel_Report.Czu_Excel_Report",
    "{1D8F8316-DB4E-469F-AA2D-A0CC07466DE6}", "_Czu_Excel_Report",
    "{C1D7C45D-D825-405D-B369-185D178929B3}"};

inline constexpr ClassIds kClswsZuRptOc4jIds{
    "clsws_zuRPT_OC4J", "tarvo_Excel_Report.clsws_zuRPT_OC4J",
    "{FEFB2335-CD84-4889-AC4D-A2B26945E26E}", "_clsws_zuRPT_OC4J",
    "{0B85F9E3-FAB7-47F8-B5EE-2DF39F2CD2A5}"};

inline constexpr ClassIds kCBase64Ids{"CBase64", "tarvo_Excel_Report.CBase64",
                                      "{CF7BFBBA-7232-4646-ADA8-78EBB426AE07}", "_CBase64",
                                      "{176C8C67-2C4A-426C-B26B-C1CE02E59794}"};

inline constexpr ClassIds kCGZipIds{"CGZip", "tarvo_Excel_Report.CGZip",
                                    "{2F343374-6496-435B-9811-D61B0D389192}", "_CGZip",
                                    "{7B08AAE6-EDEF-4757-893A-7DBA2D35C3F9}"};

}  // namespace tarvo::automation
