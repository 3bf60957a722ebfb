// The terms sync: refreshes the terms cache Excel_Terms from the current report
// service (gs_WSDL, go_WebService) with only the terms changed since the last
// completed sync (Excel_Terms_Time.Last_Time). Single-threaded, on the
// caller's thread; never throws, logs or shows.
#pragma once

namespace tarvo::sync {

// Brings Excel_Terms up to date from the service. Rows written before a failure
// stay; Last_Time moves to the service's time only when every row was written.
void fSync_Terms();

}  // namespace tarvo::sync
