/*
 * Turns the argument list into a ServiceOptions and holds the help text. One pass over the
 * arguments fills a struct that starts with the defaults, and the first bad argument ends it with
 * a failure. The need for a database is checked after the pass, so the order of options doesn't
 * matter; a repeated option keeps its last value.
 */
#include "service/options.h"

#include <charconv>

namespace tarvo::service {
namespace {

std::optional<int> ParseInt(const std::string& text, int min, int max) {
  int v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be a number: "80x" stops short of the end, "" and " 80" fail at once, and
  // a number too large for int sets ec instead of wrapping.
  if (ec != std::errc() || ptr != text.data() + text.size() || v < min || v > max)
    return std::nullopt;
  return v;
}

}  // namespace

base::Result<ServiceOptions> ParseOptions(const std::vector<std::string>& args) {
  ServiceOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the value and moves i onto it, so the loop doesn't read it as an
    // option. It is taken whatever it looks like: "--db --demo" names a database "--demo". The
    // reference a still names the option afterwards.
    auto value = [&](std::string* out) -> base::Status {
      if (i + 1 >= args.size())
        return base::Status::InvalidArgument("option " + a + " needs a value");
      *out = args[++i];
      return {};
    };
    std::string v;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--demo") {
      o.demo = true;
    } else if (a == "--db") {
      if (base::Status given = value(&o.db_path); !given) return given;
    } else if (a == "--bind") {
      if (base::Status given = value(&o.bind_address); !given) return given;
    } else if (a == "--password-file") {
      if (base::Status given = value(&o.password_file); !given) return given;
    } else if (a == "--key-file") {
      if (base::Status given = value(&o.key_file); !given) return given;
    } else if (a == "--add-user") {
      if (base::Status given = value(&o.add_user); !given) return given;
    } else if (a == "--public-url") {
      if (base::Status given = value(&o.public_url); !given) return given;
      // The URL later goes into a one-line message to the mail service, where a line break would
      // end the line early.
      if (o.public_url.empty() || o.public_url.find_first_of(" \t\r\n") != std::string::npos) {
        return base::Status::InvalidArgument("--public-url needs a URL without blanks");
      }
    } else if (a == "--port" || a == "--threads" || a == "--query-timeout" ||
               a == "--lease-seconds") {
      if (base::Status given = value(&v); !given) return given;
      // Port 0 is allowed and asks for a free port, but "--threads 0" is refused: 0 is the default
      // that stands for an automatic count. Times run from 1 second to a week (604800). The last
      // branch here and in the assignment below both stand for --query-timeout, so a new numeric
      // option needs its own branch in each.
      auto n = a == "--port"      ? ParseInt(v, 0, 65535)
               : a == "--threads" ? ParseInt(v, 1, 256)
                                  : ParseInt(v, 1, 86400 * 7);
      if (!n) {
        return base::Status::InvalidArgument("invalid value '" + v + "' for " + a);
      }
      (a == "--port"            ? o.port
       : a == "--threads"       ? o.threads
       : a == "--lease-seconds" ? o.lease_seconds
                                : o.query_timeout_s) = *n;
    } else if (a == "--password" || a.rfind("--password=", 0) == 0) {
      // The message leaves the argument out, so a password typed after "=" isn't echoed.
      return base::Status::InvalidArgument(
          "the password is not taken from the command line; use " +
          std::string("TARVO_SERVICE_PASSWORD or --password-file FILE"));
    } else {
      // Only the name: a value after '=' may be a secret given by mistake.
      return base::Status::InvalidArgument("unknown option '" + a.substr(0, a.find('=')) + "'");
    }
  }
  // Help is exempt, so "--help" alone succeeds; an invalid option beside it still fails in the
  // loop.
  if (!o.help && o.db_path.empty()) {
    return base::Status::InvalidArgument("--db FILE|URI is required");
  }
  return o;
}

std::string UsageText() {
  // The defaults are written out here as text (8888, 120, 600) and must be changed together with
  // those in ServiceOptions.
  return "usage: tarvo_report_service --db FILE|URI [--bind ADDRESS] [--port N] [--demo]\n"
         "                            [--password-file FILE] [--threads N] [--query-timeout S]\n"
         "                            [--public-url URL] [--lease-seconds S] [--key-file FILE]\n"
         "       tarvo_report_service --db FILE|URI --add-user NAME   (password on standard input)\n"
         "\n"
         "The report SOAP service at http://ADDRESS:PORT/tarvo_WebService/MyWebService.\n"
         "  --db FILE             SQLite database; created with the schema when missing\n"
         "  --db URI              PostgreSQL database (postgresql://USER@HOST/DB?...); the\n"
         "                        schema is added when missing\n"
         "  --bind ADDRESS        address to listen on (default 127.0.0.1)\n"
         "  --port N              port (default 8888; 0 picks a free port)\n"
         "  --demo                fill an empty database with demonstration data\n"
         "  --password-file FILE  service password: first line of FILE\n"
         "  --threads N           request threads (default: 8 or the number of cores)\n"
         "  --query-timeout S     stop a client query after S seconds (default 120)\n"
         "  --public-url URL      the endpoint URL in the mail services' endpoint lists, named\n"
         "                        when they are told of queued jobs (default: the listening URL)\n"
         "  --lease-seconds S     how long a job lease lasts (default 600)\n"
         "  --key-file FILE       key that seals the attachment passwords in the database,\n"
         "                        created when missing (default: beside a SQLite database as\n"
         "                        FILE.key; $XDG_CONFIG_HOME/tarvo/report_service.key for\n"
         "                        PostgreSQL)\n"
         "  --add-user NAME       store the password hash of user NAME (read from standard\n"
         "                        input) for User_Check, then exit\n"
         "  --help                this text\n"
         "Without --password-file the password comes from TARVO_SERVICE_PASSWORD; with\n"
         "neither, operations that carry credentials are refused.\n"
         "Ready when it prints: listening on http://ADDRESS:PORT/tarvo_WebService/MyWebService\n"
         "Stops on SIGINT or SIGTERM.\n";
}

}  // namespace tarvo::service
