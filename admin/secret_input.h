// Reading a value from standard input.
#pragma once

#include "base/status.h"

#include <istream>
#include <string>

namespace tarvo::admin {

// Reads the value from `in`, the process's standard input: at a terminal one
// line, after `prompt` on standard error and without echo when `hide`;
// otherwise everything up to the end of input. One final line end ("\n" or
// "\r\n") is removed. Fails (I/O) when the input cannot be read.
base::Result<std::string> ReadValue(std::istream& in, const std::string& prompt, bool hide);

}  // namespace tarvo::admin
