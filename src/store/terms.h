// The terms cache: captions by term number and language in Excel_Terms (kept
// up to date from the report service by fSync_Terms in sync/terms_sync.h).
// Single-threaded, on the caller's thread; never throws, logs or shows.
#pragma once

#include <cstdint>
#include <string>

namespace tarvo::store {

// Terms_Name of term iTermsNo in gs_Terms_Char_Set; sDefault when there is no
// such entry, its text is null, or anything fails.
std::string fGet_Terms_Name(std::int16_t iTermsNo, const std::string& sDefault);

}  // namespace tarvo::store
