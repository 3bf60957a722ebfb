// The job fetch of the report object: fQuery's sequence, the next-job query
// that fills the current job record (State().job), the attachment list, the
// single-value query and the endpoint list of the local database. Every
// routine turns its failures into its result and a log line; none throws.
#pragma once

#include <cstdint>
#include <string>

namespace tarvo::engine {

// fQuery: stores the endpoint, resets the job record, prepares the spreadsheet,
// fetches the next job after sPK_NO_Last and runs its report. 1 (job fetched
// and its report produced or not needed), 0 (no job), -1 (failure).
std::int16_t fQuery(const std::string& sPK_NO_WSDL, const std::string& sWSDL,
                    const std::string& sCHAR_SET, const std::string& sPK_NO_Last);

// Fetches the next job after sPK_NO_Last (empty: the first) into the job
// record: 1 (stored), 0 (no job), -1 (failure; fields read before it stay).
// A sPK_NO_Last that is not a whole number gives -1 before anything is sent.
std::int16_t fGet_Next_Job(const std::string& sPK_NO_Last);

// "URL&DISP_FILE_NAME&ATTACHUSER&ATTACHPWD" items of a job joined by "<";
// empty when there are none, on failure, or when sMasPK is not a whole number.
std::string fGet_Attachments(const std::string& sMasPK);

// Column sField of the first row the service returns for sSQL; empty when
// there is no row or on failure.
std::string fGet_Field_Value(const std::string& sSQL, const std::string& sField);

// The endpoint list XML built from the local table Excel_WSDL; empty on
// failure.
std::string fGet_WSDL_CHAR();

}  // namespace tarvo::engine
