// The settings store: one row of Excel_Settings per settings code. The codes
// MAIL_PASSWORD and SERVICE_PASSWORD are stored protected (see secret_box.h);
// reading returns the clear text for protected and earlier clear values alike.
// Single-threaded, on the caller's thread; never throws.
#pragma once

#include <string>

namespace tarvo::store {

// Stores one settings value (insert, or update of the existing code with
// Modify_Time = now()). True when stored; on any failure false, table unchanged.
bool fSave_Setting(const std::string& sCode, const std::string& sValue);

// The stored value of one code; the empty string for a missing code, a null
// value, a protected value that cannot be opened, or any failure.
std::string fRead_Setting(const std::string& sCode);

// True for the codes whose values are stored protected (compared without
// regard to case, as the table compares codes).
bool IsProtectedSetting(const std::string& sCode);

}  // namespace tarvo::store
