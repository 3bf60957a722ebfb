// Command line of tarvo_excel_mail.
#pragma once

#include "base/status.h"

#include <string>
#include <vector>

namespace tarvo::mailer {

struct Options {
  std::string install;                  // --install DIR; empty: the folder of the component library
  bool once = false;                    // --once
  std::string outbox;                   // --outbox DIR; empty: SMTP
  int retry_delay_s = 60;               // --retry-delay SECONDS
  std::string sendmail;                 // --sendmail [PATH]; empty: SMTP
  std::vector<std::string> set;         // --set CODE=VALUE (repeatable)
  std::vector<std::string> file_roots;  // --file-root DIR (repeatable)
  int workers = 0;                      // --workers N; 0: one process, without worker ids
  bool help = false;
};

// The options of argv[1..]; an invalid-argument failure saying what is wrong
// with a bad command line.
base::Result<Options> ParseOptions(const std::vector<std::string>& args);

extern const char kUsage[];

}  // namespace tarvo::mailer
