// The tarvo_script interpreter: runs statements against objects created
// through the class registry and the C entry points of the registered
// libraries.
//
// Output (to `out`): "= VALUE" for a call or get, then "&K = VALUE" for every
// by-reference argument K given to a call; "! NUMBER SOURCE: DESCRIPTION" for an
// error raised by a creation or a member, after which the script goes on;
// "NAME KIND ID SIGNATURE" lines for members. A line that cannot be parsed or
// names an unknown object ends the run with status 2 and a message on `err`
// naming the line.
#pragma once

#include "loader/component.h"
#include "statement.h"

#include <cstdint>
#include <filesystem>
#include <istream>
#include <map>
#include <ostream>
#include <string>

namespace tarvo::script {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitBadScript = 2;

class Interpreter {
 public:
  Interpreter(std::ostream& out, std::ostream& err, std::filesystem::path registry);
  ~Interpreter();  // releases the objects still named
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Runs every line of `in`; `source_name` names it in messages. Returns
  // kExitOk, kExitBadScript, or kExitFailure when `in` cannot be read to its end.
  int Run(std::istream& in, const std::string& source_name);

 private:
  struct Named {
    const loader::ComponentApi* api;
    tarvo_object* object;
  };

  // Fails on a fatal script error (an unknown object name); a member's own
  // error is printed and the script goes on.
  base::Status Execute(const Statement& st);
  void New(const Statement& st);
  void Members(const Statement& st);
  void Invoke(const Named& named, const Statement& st, int kind);
  // The library serving `class_name` per the registry; nullptr after printing
  // the error.
  const loader::ComponentApi* LibraryFor(const std::string& class_name);
  void PrintError(std::int32_t number, const std::string& source, const std::string& text);
  void PrintError(const loader::ComponentApi& api, tarvo_error* error);

  std::ostream& out_;
  std::ostream& err_;
  std::filesystem::path registry_;
  loader::ComponentLoader loader_;
  std::map<std::string, Named> objects_;
};

}  // namespace tarvo::script
