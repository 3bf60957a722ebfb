/*
 * Initialises GMime once; concurrent first callers wait until it is done.
 */
#include "gmime_init.h"

#include <gmime/gmime.h>

#include <mutex>

namespace tarvo::mailer {

void EnsureGMime() {
  static std::once_flag once;
  std::call_once(once, [] { g_mime_init(); });
}

}  // namespace tarvo::mailer
