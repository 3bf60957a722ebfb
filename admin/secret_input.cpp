/*
 * Reads one value from standard input, with isatty choosing between a prompted line and the whole
 * stream.
 */
#include "secret_input.h"

#include <iostream>
#include <iterator>
#include <termios.h>
#include <unistd.h>

namespace tarvo::admin {

base::Result<std::string> ReadValue(std::istream& in, const std::string& prompt, bool hide) {
  std::string value;
  if (::isatty(STDIN_FILENO) != 0) {
    std::cerr << (prompt.empty() ? std::string("Value: ") : prompt) << std::flush;
    termios saved{};
    // Echo is touched only if the current modes could be read, so there is always something valid
    // to restore.
    const bool quiet = hide && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
      termios silent = saved;
      silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
    }
    std::getline(in, value);
    if (quiet) {
      ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
      // The user's Enter was not echoed, so the line is ended here.
      std::cerr << '\n';
    }
  } else {
    value.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (in.bad()) return base::Status::Io("the value cannot be read from standard input");
  // "\n" must go first, or the "\r" before it would not be last.
  if (!value.empty() && value.back() == '\n') value.pop_back();
  if (!value.empty() && value.back() == '\r') value.pop_back();
  return value;
}

}  // namespace tarvo::admin
