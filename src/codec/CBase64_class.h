// Automation class CBase64 with its interface _CBase64, for the class table.
#pragma once

#include "automation/class_factory.h"

namespace tarvo::codec {

const automation::ClassFactory& CBase64Class();

}  // namespace tarvo::codec
