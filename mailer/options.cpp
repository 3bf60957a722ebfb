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

std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string* error) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string* target) {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        *error = a + " needs a value";
        return false;
      }
      *target = args[++i];
      return true;
    };
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--once") {
      o.once = true;
    } else if (a == "--install") {
      if (!value(&o.install)) return std::nullopt;
    } else if (a == "--outbox") {
      if (!value(&o.outbox)) return std::nullopt;
    } else if (a == "--file-root") {
      std::string dir;
      if (!value(&dir)) return std::nullopt;
      o.file_roots.push_back(dir);
    } else if (a == "--workers") {
      std::string n;
      if (!value(&n)) return std::nullopt;
      const auto r = std::from_chars(n.data(), n.data() + n.size(), o.workers);
      if (r.ec != std::errc{} || r.ptr != n.data() + n.size() || o.workers < 1 || o.workers > 64) {
        *error = "--workers needs a whole number from 1 to 64, not '" + n + "'";
        return std::nullopt;
      }
    } else if (a == "--retry-delay") {
      std::string n;
      if (!value(&n)) return std::nullopt;
      const auto r = std::from_chars(n.data(), n.data() + n.size(), o.retry_delay_s);
      if (r.ec != std::errc{} || r.ptr != n.data() + n.size() || o.retry_delay_s < 1 ||
          o.retry_delay_s > 3600) {
        *error = "--retry-delay needs a whole number of seconds from 1 to 3600, not '" + n + "'";
        return std::nullopt;
      }
    } else if (a == "--sendmail") {
      o.sendmail = "/usr/sbin/sendmail";
      if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-') o.sendmail = args[++i];
    } else if (a == "--set") {
      std::string assignment;
      if (!value(&assignment)) return std::nullopt;
      o.set.push_back(assignment);
    } else {
      *error = "unknown argument '" + a + "'";
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace tarvo::mailer
