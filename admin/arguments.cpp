/*
 * Sorts a subcommand's arguments in one pass, left to right, into positionals, flags and options
 * with a value; the first mistake ends the pass with an error.
 */
#include "arguments.h"

namespace tarvo::admin {

std::string Arguments::Value(const std::string& option, const std::string& fallback) const {
  const auto it = values.find(option);
  return it == values.end() ? fallback : it->second;
}

base::Result<Arguments> ParseArguments(const std::vector<std::string>& args,
                                       const std::set<std::string>& with_value,
                                       const std::set<std::string>& flags) {
  Arguments out;
  bool options_end = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" or "-x" is positional, since it takes two dashes to make an option.
    if (options_end || a.size() < 2 || a.compare(0, 2, "--") != 0) {
      out.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      options_end = true;
      continue;
    }
    const auto eq = a.find('=');
    const std::string name = a.substr(0, eq);
    // A flag written with a value, as in "--force=1", does not match here and goes on to the
    // with_value test.
    if (flags.count(name) != 0 && eq == std::string::npos) {
      out.flags.insert(name);
      continue;
    }
    if (with_value.count(name) == 0) {
      return base::Status::InvalidArgument("unknown option '" + a + "'");
    }
    std::string value;
    if (eq != std::string::npos) {
      value = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken as it stands, even when it begins with "--", and ++i keeps the
      // loop from reading it again.
      value = args[++i];
    } else {
      return base::Status::InvalidArgument(name + " needs a value");
    }
    if (value.empty()) return base::Status::InvalidArgument(name + " needs a value");
    if (!out.values.emplace(name, value).second) {
      return base::Status::InvalidArgument(name + " is given twice");
    }
  }
  return out;
}

}  // namespace tarvo::admin
