// Parsing the command line.
#include "options.h"

#include <charconv>

namespace tarvo::mailer {

const char kUsage[] =
    "usage: tarvo_excel_mail [--install DIR] [--once] [--outbox DIR] [--file-root DIR]...\n"
    "                        [--workers N] [--sendmail [PATH]] [--retry-delay SECONDS]\n"
    "                        [--set CODE=VALUE]...\n"
    "\n"
    "The report mail service: fetches the queued report mails of every endpoint of the\n"
    "installation through the component's report object and delivers them.\n"
    "\n"
    "  --install DIR     the install folder (default: the folder of the registered component)\n"
    "  --once            one pass over every endpoint, then exit (default: a pass every\n"
    "                    MAIL_INTERVAL seconds until SIGINT or SIGTERM)\n"
    "  --outbox DIR      write each mail as an .eml file into the pickup folder DIR instead\n"
    "                    of sending it by SMTP\n"
    "  --file-root DIR   a folder that file:// attachments may come from (may be given\n"
    "                    more than once; without it file:// attachments are refused)\n"
    "  --sendmail [PATH] hand every mail to the local mail system: PATH -t -oi\n"
    "                    (default /usr/sbin/sendmail) instead of SMTP\n"
    "  --retry-delay SECONDS  delay after a job's first temporary failure (default 60;\n"
    "                    it doubles with every further one, up to an hour)\n"
    "  --set CODE=VALUE  store a setting of the mail service (MAIL_TLS, MAIL_TLS_VERIFY,\n"
    "                    MAIL_TLS_CA_FILE, MAIL_RETRY_HOURS) in the installation, then exit\n"
    "  --workers N       N worker processes (1 to 64), each with its own report object,\n"
    "                    taking jobs by lease; their output lines start with their id\n"
    "  --help            this text\n"
    "\n"
    "The component is found through the class registry ($TARVO_CLASS_REGISTRY, else\n"
    "$XDG_CONFIG_HOME/tarvo/classes or ~/.config/tarvo/classes).\n";

// Walks the arguments once from left to right and stops at the first bad one. When a single-valued
// option is repeated the last value wins, while --file-root and --set collect theirs in order.
base::Result<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // The value after `a` into *target; the failure when there is none.
    auto value = [&](std::string* target) {
      // An empty argument counts as a missing one, so --outbox "" fails just as a trailing
      // --outbox does.
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        return base::Status::InvalidArgument(a + " needs a value");
      }
      *target = args[++i];
      // A default Status is success and tests true, hence the !missing tests below. The value has
      // been stepped over by now, so the loop does not take it for an option.
      return base::Status();
    };
    if (a == "--help" || a == "-h") {
      // Parsing goes on after this, so a bad argument later in the line still gives a failure.
      o.help = true;
    } else if (a == "--once") {
      o.once = true;
    } else if (a == "--install") {
      if (auto missing = value(&o.install); !missing) return missing;
    } else if (a == "--outbox") {
      if (auto missing = value(&o.outbox); !missing) return missing;
    } else if (a == "--file-root") {
      std::string dir;
      if (auto missing = value(&dir); !missing) return missing;
      o.file_roots.push_back(dir);
    } else if (a == "--workers") {
      std::string n;
      if (auto missing = value(&n); !missing) return missing;
      const auto r = std::from_chars(n.data(), n.data() + n.size(), o.workers);
      // Comparing r.ptr with the end rejects trailing characters: from_chars reads 8 from "8x" and
      // stops at the x. A number too large for int sets r.ec. Zero is refused although it is the
      // default, so a workers value of 0 means the option was not given.
      if (r.ec != std::errc{} || r.ptr != n.data() + n.size() || o.workers < 1 || o.workers > 64) {
        return base::Status::InvalidArgument("--workers needs a whole number from 1 to 64, not '" +
                                             n + "'");
      }
    } else if (a == "--retry-delay") {
      std::string n;
      if (auto missing = value(&n); !missing) return missing;
      const auto r = std::from_chars(n.data(), n.data() + n.size(), o.retry_delay_s);
      // The same whole-string test as for --workers: "60" passes, while "60s", "0" and "3601" are
      // refused.
      if (r.ec != std::errc{} || r.ptr != n.data() + n.size() || o.retry_delay_s < 1 ||
          o.retry_delay_s > 3600) {
        return base::Status::InvalidArgument(
            "--retry-delay needs a whole number of seconds from 1 to 3600, not '" + n + "'");
      }
    } else if (a == "--sendmail") {
      o.sendmail = "/usr/sbin/sendmail";
      // The path is optional, so the next argument is taken only if it is not empty and does not
      // start with a dash. In "--sendmail --once" the default stays and --once is parsed as its
      // own option. The test for empty must come before the look at the first character.
      if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-') o.sendmail = args[++i];
    } else if (a == "--set") {
      std::string assignment;
      if (auto missing = value(&assignment); !missing) return missing;
      // The text is kept whole; it is neither split at the equals sign nor checked against the
      // known codes here.
      o.set.push_back(assignment);
    } else {
      return base::Status::InvalidArgument("unknown argument '" + a + "'");
    }
  }
  return o;
}

}  // namespace tarvo::mailer
