// Splitting a subcommand's arguments into positional ones and options.
#pragma once

#include "base/status.h"

#include <map>
#include <set>
#include <string>
#include <vector>

namespace tarvo::admin {

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;  // "--user" -> "tarvo"
  std::set<std::string> flags;                // "--force"

  bool Has(const std::string& flag) const { return flags.count(flag) != 0; }
  // The value of an option, or `fallback` when it was not given.
  std::string Value(const std::string& option, const std::string& fallback = "") const;
};

// Options named in `with_value` take the next argument ("--user tarvo" or
// "--user=tarvo"); those in `flags` take none; "--" ends the options. Fails
// (invalid argument) for an unknown option, a missing value or an option
// given twice.
base::Result<Arguments> ParseArguments(const std::vector<std::string>& args,
                                       const std::set<std::string>& with_value,
                                       const std::set<std::string>& flags);

}  // namespace tarvo::admin
