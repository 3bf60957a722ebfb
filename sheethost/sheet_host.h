// The state and operations of the sheet host: the spreadsheet application's
// Visible and DisplayAlerts flags, its open workbooks, the loaded add-ins and
// the running of their macros. Handle() takes one decoded request of the
// protocol in excel/host_protocol.h and gives its answer.
// Threading: the host's one thread only.
#pragma once

#include "addin_library.h"
#include "excel/host_protocol.h"

#include <memory>
#include <string>
#include <vector>

namespace tarvo::sheethost {

inline constexpr char kVersion[] = "16.0";

class SheetHost {
 public:
  // The answer to one request ("ok", results... or "error", description).
  // Sets *quit when the request was Quit.
  excel::protocol::Fields Handle(const excel::protocol::Fields& request, bool* quit);

 private:
  excel::protocol::Fields Dispatch(const excel::protocol::Fields& request, bool* quit);
  void Open(const std::string& file_name);
  automation::Variant Run(const std::string& macro, std::vector<std::string> args);

  bool visible_ = false;  // a started application is hidden until told otherwise
  bool display_alerts_ = true;
  std::vector<std::string> workbooks_;
  int next_book_ = 1;
  struct LoadedAddin {
    std::string name;                       // file name as opened: what Run's "FILE!" refers to
    std::unique_ptr<AddinLibrary> library;  // loaded from the resolved path
  };
  std::vector<LoadedAddin> addins_;
};

}  // namespace tarvo::sheethost
