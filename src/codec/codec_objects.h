// Automation classes CBase64 and CGZip: the codec classes with their published
// interfaces _CBase64 and _CGZip, for the class table.
#pragma once

#include "automation/class_factory.h"

namespace tarvo::codec {

const automation::ClassFactory& CBase64Class();
const automation::ClassFactory& CGZipClass();

}  // namespace tarvo::codec
