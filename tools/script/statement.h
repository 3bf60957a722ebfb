// Statements of tarvo_script, one a line:
//
//   new NAME CLASS              create an object (CLASS: ProgID or CLSID)
//   call NAME MEMBER ARG...     call a method
//   get NAME PROPERTY           read a property
//   put NAME PROPERTY VALUE     write a property
//   release NAME                release the object
//   members CLASS               list the members of a class
//
// Blank lines and lines starting with "#" (after blanks) hold no statement.
#pragma once

#include "base/status.h"
#include "value.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvo::script {

struct Statement {
  enum class Verb { kNone, kNew, kCall, kGet, kPut, kRelease, kMembers };
  Verb verb = Verb::kNone;  // kNone: blank or comment line
  std::string object;       // NAME
  std::string target;       // CLASS, MEMBER or PROPERTY
  std::vector<Value> args;  // call arguments, or the one put value
};

// Parses one line. On failure the status (invalid argument) describes the
// fault, without the line number.
base::Result<Statement> ParseStatement(std::string_view line);

}  // namespace tarvo::script
