// Parsing of tarvo_script statements.
#include "statement.h"

namespace tarvo::script {
namespace {

// Turns one script line into a Statement in two stages. Tokens cuts the line at blanks while
// keeping quoted text whole, and ParseStatement matches the first token against a table of verbs,
// checks the counts, and passes the trailing tokens to ParseLiteral. Carriage return counts as a
// blank, so lines ending in "\r\n" parse like others. The first problem found is returned as an
// invalid-argument status.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Splits a line into tokens at blanks; a token starting with '"' runs to the
// matching unescaped '"'.
base::Result<std::vector<std::string_view>> Tokens(std::string_view line) {
  // The tokens are views into the caller's line, so that text must outlive them.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    const std::size_t start = i;
    if (line[i] == '"') {
      ++i;
      while (i < line.size() && line[i] != '"') i += line[i] == '\\' ? 2 : 1;
      if (i >= line.size()) {
        return base::Status::InvalidArgument("unterminated text literal");
      }
      ++i;
      if (i < line.size() && !IsBlank(line[i])) {
        return base::Status::InvalidArgument("text literal followed by '" +
                                             std::string(1, line[i]) + "'");
      }
    } else {
      while (i < line.size() && !IsBlank(line[i])) ++i;
    }
    // The opening quote stays in the token; IsName relies on it to tell a literal from a bare
    // word.
    out.push_back(line.substr(start, i - start));
  }
  return out;
}

bool IsName(std::string_view t) { return !t.empty() && t.front() != '"'; }

}  // namespace

base::Result<Statement> ParseStatement(std::string_view line) {
  Statement st;
  // These characters must match IsBlank. A line that gets past this test then yields at least one
  // token, which t[0] below depends on.
  const std::size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos || line[first] == '#') return st;
  auto tokens = Tokens(line);
  if (!tokens) return tokens.status();
  const auto& t = *tokens;

  struct Shape {
    std::string_view verb;
    Statement::Verb kind;
    std::size_t names;   // bare words after the verb
    std::size_t values;  // literals after them (SIZE_MAX: any number)
    const char* usage;
  };
  static constexpr std::size_t kAny = static_cast<std::size_t>(-1);
  static constexpr Shape kShapes[] = {
      {"new", Statement::Verb::kNew, 2, 0, "new NAME CLASS"},
      {"call", Statement::Verb::kCall, 2, kAny, "call NAME MEMBER ARG..."},
      {"get", Statement::Verb::kGet, 2, 0, "get NAME PROPERTY"},
      {"put", Statement::Verb::kPut, 2, 1, "put NAME PROPERTY VALUE"},
      {"release", Statement::Verb::kRelease, 1, 0, "release NAME"},
      {"members", Statement::Verb::kMembers, 1, 0, "members CLASS"},
  };
  const Shape* shape = nullptr;
  for (const Shape& s : kShapes) {
    if (s.verb == t[0]) shape = &s;
  }
  if (shape == nullptr) {
    return base::Status::InvalidArgument("unknown statement '" + std::string(t[0]) + "'");
  }
  const std::size_t n = t.size() - 1;
  // The kAny test comes first because adding names to it would wrap around. "put o P 5" has n = 3
  // = 2 + 1 and passes; "get o P 1" has n = 3 against 2 and fails.
  if (n < shape->names || (shape->values != kAny && n != shape->names + shape->values)) {
    return base::Status::InvalidArgument(std::string("expected: ") + shape->usage);
  }
  for (std::size_t i = 1; i <= shape->names; ++i) {
    if (!IsName(t[i])) {
      return base::Status::InvalidArgument(std::string("expected a name, not a text literal: ") +
                                           shape->usage);
    }
    // Names reach the library as C strings.
    if (t[i].find('\0') != std::string_view::npos) {
      return base::Status::InvalidArgument("a name holds a NUL character");
    }
  }
  st.verb = shape->kind;
  // The one name of "members" is a class and goes to target, while the one name of "release" is an
  // object.
  if (shape->kind == Statement::Verb::kMembers) {
    st.target = t[1];
  } else {
    st.object = t[1];
    if (shape->names == 2) st.target = t[2];
  }
  // Literals start right after the names, at t[3] for "put" and "call".
  for (std::size_t i = shape->names + 1; i < t.size(); ++i) {
    auto v = ParseLiteral(t[i]);
    if (!v) return v.status();
    st.args.push_back(std::move(*v));
  }
  return st;
}

}  // namespace tarvo::script
