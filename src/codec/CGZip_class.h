// Automation class CGZip with its interface _CGZip, for the class table.
#pragma once

#include "automation/class_factory.h"

namespace tarvo::codec {

const automation::ClassFactory& CGZipClass();

}  // namespace tarvo::codec
