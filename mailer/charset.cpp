/*
 * Converts a whole text between two charsets in one iconv pass, or fails without returning a
 * partial result.
 */
#include "charset.h"

#include <iconv.h>

namespace tarvo::mailer {

base::Result<std::string> ConvertCharset(std::string_view text, const std::string& to,
                                         const std::string& from) {
  iconv_t cd = ::iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    return base::Status::NotFound("iconv cannot convert " + from + " to " + to);
  }
  std::string out(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* dst = out.data();
  std::size_t room = out.size();
  // The call with null input writes the closing shift sequence of stateful charsets such as
  // ISO-2022-JP; without it the text could end in a shifted state.
  const bool ok = ::iconv(cd, &in, &in_left, &dst, &room) != static_cast<std::size_t>(-1) &&
                  ::iconv(cd, nullptr, nullptr, &dst, &room) != static_cast<std::size_t>(-1);
  ::iconv_close(cd);
  if (!ok || in_left != 0) {
    return base::Status::InvalidArgument("the text does not fit " + to + " or is not " + from);
  }
  out.resize(out.size() - room);
  return out;
}

}  // namespace tarvo::mailer
