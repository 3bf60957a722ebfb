// GMime is started once per process, on first use, by every file of the mail
// service that uses it.
#pragma once

namespace tarvo::mailer {

void EnsureGMime();

}  // namespace tarvo::mailer
