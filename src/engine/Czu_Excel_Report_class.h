// Automation class Czu_Excel_Report with its interface _Czu_Excel_Report, for
// the class table.
#pragma once

#include "automation/class_factory.h"

namespace tarvo::engine {

const automation::ClassFactory& CzuExcelReportClass();

}  // namespace tarvo::engine
