// The terms cache: captions by term number and language in Excel_Terms,
// refreshed from the current report service (gs_WSDL, go_WebService) with only
// the terms changed since the last completed sync (Excel_Terms_Time.Last_Time).
// Single-threaded, on the caller's thread; neither call throws, logs or shows.
#pragma once

#include <cstdint>
#include <string>

namespace tarvo::store {

// Terms_Name of term iTermsNo in gs_Terms_Char_Set; sDefault when there is no
// such entry, its text is null, or anything fails.
std::string fGet_Terms_Name(std::int16_t iTermsNo, const std::string& sDefault);

// Brings Excel_Terms up to date from the service. Rows written before a failure
// stay; Last_Time moves to the service's time only when every row was written.
void fSync_Terms();

}  // namespace tarvo::store
