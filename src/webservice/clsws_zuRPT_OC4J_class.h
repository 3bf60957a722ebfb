// Automation class clsws_zuRPT_OC4J: the web-service client with its interface
// _clsws_zuRPT_OC4J, for the class table.
#pragma once

#include "automation/class_factory.h"

namespace tarvo::webservice {

const automation::ClassFactory& ClswsZuRptOc4jClass();

}  // namespace tarvo::webservice
