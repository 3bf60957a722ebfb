// The class table: every public class of the component, in publication order.
// The C entry points create objects and list type information from it; a class
// that is not here cannot be created by clients. See
// src/automation/class_builder.h for how to wrap a class and add it here.
#include "automation/class_factory.h"
#include "codec/CBase64_class.h"
#include "codec/CGZip_class.h"
#include "engine/Czu_Excel_Report_class.h"
#include "webservice/clsws_zuRPT_OC4J_class.h"

namespace tarvo::automation {

std::span<const ClassFactory* const> PublicClasses() {
  // Order: Czu_Excel_Report, clsws_zuRPT_OC4J, CBase64, CGZip.
  static const ClassFactory* const kClasses[] = {
      &engine::CzuExcelReportClass(),
      &webservice::ClswsZuRptOc4jClass(),
      &codec::CBase64Class(),
      &codec::CGZipClass(),
  };
  return kClasses;
}

}  // namespace tarvo::automation
