// Report codes and keys that become parts of file names.
#pragma once

#include <string>
#include <string_view>

namespace tarvo::addin {

// True when the text is non-empty, holds only ASCII letters, digits, '_', '-'
// and '.', and is neither "." nor contains "..", so it names a file inside a
// folder and can never reach another one.
bool IsSafeFileNamePart(std::string_view text);

// The text with control characters (a NUL, line breaks, ...) written as \xNN,
// so that a refused value shows what it held and stays on one log line.
std::string Printable(std::string_view text);

}  // namespace tarvo::addin
