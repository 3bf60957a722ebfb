/*
 * Rewrites a client's SELECT that limits its rows with rownum into one that uses LIMIT, and gives
 * SQLite the to_date and nvl functions. TokenizeSql cuts the text into tokens that together cover
 * every byte. TranslateSelect examines the tokens without spaces and comments, marks what to
 * remove and where to insert, and then rebuilds the text from the full list; a query it refuses
 * comes back with an error text instead of SQL. The SQL functions run later, inside SQLite, and
 * only on connections that went through RegisterDialectFunctions.
 */
#include "service/sql_dialect.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>

namespace tarvo::service {
namespace {

// Bytes from 0x80 up belong to UTF-8 sequences and count as letters, so a name with non-ASCII
// characters stays one token.
bool IsWordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool IsWordChar(unsigned char c) { return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Length of a quoted run starting at sql[pos] == quote, where a doubled closing
// character stands for itself; 0 when it is not terminated.
size_t QuotedLength(std::string_view sql, size_t pos, char close) {
  // A doubled quote is stepped over as a pair: 'it''s' gives 7, with both outer quotes counted. A
  // closing bracket has no doubled form, so the first one ends the name.
  for (size_t i = pos + 1; i < sql.size(); ++i) {
    if (sql[i] != close) continue;
    if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
      ++i;
      continue;
    }
    return i - pos + 1;
  }
  return 0;
}

size_t NumberLength(std::string_view sql, size_t pos) {
  size_t i = pos;
  auto digits = [&] {
    while (i < sql.size() && std::isdigit(static_cast<unsigned char>(sql[i]))) ++i;
  };
  if (sql.substr(pos, 2) == "0x" || sql.substr(pos, 2) == "0X") {
    i += 2;
    while (i < sql.size() && std::isxdigit(static_cast<unsigned char>(sql[i]))) ++i;
    return i - pos;
  }
  digits();
  if (i < sql.size() && sql[i] == '.') {
    ++i;
    digits();
  }
  if (i < sql.size() && (sql[i] == 'e' || sql[i] == 'E')) {
    // The exponent is taken only when a digit follows: in 12em the number ends after 12, and em
    // becomes a word of its own.
    size_t j = i + 1;
    if (j < sql.size() && (sql[j] == '+' || sql[j] == '-')) ++j;
    if (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j]))) {
      i = j;
      digits();
    }
  }
  return i - pos;
}

bool IsKeyword(const SqlToken& t, std::string_view word) {
  return t.kind == TokenKind::kWord && EqualsNoCase(t.text, word);
}
bool IsSymbol(const SqlToken& t, std::string_view sym) {
  return t.kind == TokenKind::kSymbol && t.text == sym;
}

// An integer literal, optionally negative, at sig[i] (and sig[i+1]); stores the
// value and the number of tokens it spans.
bool ReadInteger(const std::vector<const SqlToken*>& sig, size_t i, size_t end, int64_t* value,
                 size_t* span) {
  bool negative = false;
  size_t n = 0;
  if (i < end && IsSymbol(*sig[i], "-")) {
    negative = true;
    ++i;
    ++n;
  }
  if (i >= end || sig[i]->kind != TokenKind::kNumber) return false;
  std::string_view text = sig[i]->text;
  int64_t v = 0;
  // The whole token has to be consumed, so 1.5, 1e3, 0x10 and numbers beyond 64 bits are refused.
  // The outputs are then left unchanged.
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return false;
  *value = negative ? -v : v;
  *span = n + 1;
  return true;
}

// Whether t is a keyword that ends a WHERE clause. The caller has to compare depths, as the same
// word may belong to a sub-select.
bool EndsClause(const SqlToken& t) {
  for (std::string_view k :
       {"group", "order", "having", "window", "limit", "union", "except", "intersect"}) {
    if (IsKeyword(t, k)) return true;
  }
  return false;
}

// One row limit to be written into the text. There is at most one per query level, recognised by
// insert_before; further conditions on the same level can only lower it.
struct ScopeLimit {
  size_t insert_before;  // index into sig; sig.size() means the end of the text
  int64_t limit;
  // A level that aggregates its rows (an aggregate or window function,
  // DISTINCT, HAVING) takes its limit on the rows it reads: FROM source WHERE
  // ... becomes FROM (SELECT * FROM source WHERE ... LIMIT n) alias.
  bool on_source = false;
  size_t source_first = 0;  // first token of the source, in sig
  size_t where_last = 0;    // last token of the WHERE clause, in sig
  std::string alias;        // the source's name or alias; empty: none
};

bool IsAggregateName(std::string_view name) {
  for (std::string_view f : {"count", "sum", "avg", "min", "max", "total", "group_concat",
                             "string_agg", "json_group_array", "json_group_object"}) {
    if (EqualsNoCase(name, f)) return true;
  }
  return false;
}

// Whether the query level that starts with SELECT at sig[select] and ends
// before sig[end] combines its rows: DISTINCT, HAVING, a window function or an
// aggregate call (min and max with two or more arguments are plain functions).
// Sub-selects are levels of their own and are skipped.
bool LevelCombinesRows(const std::vector<const SqlToken*>& sig, const std::vector<size_t>& partner,
                       const std::vector<int>& depth, size_t select, size_t end) {
  if (select + 1 < end && IsKeyword(*sig[select + 1], "distinct")) return true;
  for (size_t j = select + 1; j < end; ++j) {
    const SqlToken& t = *sig[j];
    if (IsSymbol(t, "(") && j + 1 < end &&
        (IsKeyword(*sig[j + 1], "select") || IsKeyword(*sig[j + 1], "with"))) {
      // The jump skips the whole sub-select, and the loop's ++j continues behind its closing
      // parenthesis.
      j = partner[j];
      continue;
    }
    // HAVING counts only at the depth of the SELECT, whereas OVER is looked for at every depth
    // outside sub-selects, since a window call may sit inside a larger expression.
    if ((depth[j] == depth[select] && IsKeyword(t, "having")) || IsKeyword(t, "over")) return true;
    if (t.kind != TokenKind::kWord || j + 1 >= end || !IsSymbol(*sig[j + 1], "(") ||
        !IsAggregateName(t.text))
      continue;
    if (EqualsNoCase(t.text, "min") || EqualsNoCase(t.text, "max")) {
      bool several = false;
      // Only commas directly inside the call count: max(a, b) is a plain function, but in max(f(a,
      // b)) the comma is one level deeper, so that max is still an aggregate.
      for (size_t k = j + 2; k < partner[j + 1]; ++k) {
        if (depth[k] == depth[j + 1] + 1 && IsSymbol(*sig[k], ",")) several = true;
      }
      if (several) continue;
    }
    return true;
  }
  return false;
}

}  // namespace

// The order of the tests matters: comments come before the symbols - and /, and blob literals
// before words, as x'41' would otherwise begin with the word x. The tokens are views into sql,
// which must outlive them.
base::Result<std::vector<SqlToken>> TokenizeSql(std::string_view sql) {
  std::vector<SqlToken> tokens;
  size_t i = 0;
  while (i < sql.size()) {
    const unsigned char c = static_cast<unsigned char>(sql[i]);
    size_t len = 1;
    TokenKind kind = TokenKind::kSymbol;
    if (std::isspace(c)) {
      kind = TokenKind::kSpace;
      while (i + len < sql.size() && std::isspace(static_cast<unsigned char>(sql[i + len]))) ++len;
    } else if (sql.substr(i, 2) == "--") {
      kind = TokenKind::kComment;
      // The comment stops before its newline, which then starts a white space token; at the end of
      // the text no newline is needed.
      size_t eol = sql.find('\n', i);
      len = (eol == std::string_view::npos ? sql.size() : eol) - i;
    } else if (sql.substr(i, 2) == "/*") {
      kind = TokenKind::kComment;
      size_t close = sql.find("*/", i + 2);
      if (close == std::string_view::npos) {
        return base::Status::InvalidArgument("unterminated comment in the query");
      }
      len = close + 2 - i;
    } else if (c == '\'') {
      kind = TokenKind::kString;
      len = QuotedLength(sql, i, '\'');
      if (len == 0) {
        return base::Status::InvalidArgument("unterminated string literal in the query");
      }
    } else if (c == '"' || c == '`' || c == '[') {
      kind = TokenKind::kQuotedName;
      len = QuotedLength(sql, i, c == '[' ? ']' : static_cast<char>(c));
      if (len == 0) {
        return base::Status::InvalidArgument("unterminated quoted name in the query");
      }
    } else if ((c == 'x' || c == 'X') && i + 1 < sql.size() && sql[i + 1] == '\'') {
      kind = TokenKind::kString;  // blob literal x'..'
      size_t q = QuotedLength(sql, i + 1, '\'');
      if (q == 0) {
        return base::Status::InvalidArgument("unterminated blob literal in the query");
      }
      // q counts from the quote, so the leading x adds one.
      len = q + 1;
    } else if (IsWordStart(c)) {
      kind = TokenKind::kWord;
      while (i + len < sql.size() && IsWordChar(static_cast<unsigned char>(sql[i + len]))) ++len;
    } else if (std::isdigit(c) || (c == '.' && i + 1 < sql.size() &&
                                   std::isdigit(static_cast<unsigned char>(sql[i + 1])))) {
      kind = TokenKind::kNumber;
      len = NumberLength(sql, i);
    } else {
      static constexpr std::string_view kTwoChar[] = {
          "<=", ">=", "<>", "!=", "==", "||", "<<", ">>"};
      // An operator such as <= has to be one token, because TranslateSelect compares operators as
      // a whole and expects the number right behind them.
      for (std::string_view op : kTwoChar) {
        if (sql.substr(i, 2) == op) len = 2;
      }
    }
    tokens.push_back({kind, sql.substr(i, len)});
    i += len;
  }
  return tokens;
}

TranslatedQuery TranslateSelect(std::string_view sql) {
  TranslatedQuery out;
  auto tokens = TokenizeSql(sql);
  if (!tokens) {
    out.error = tokens.status().message();
    return out;
  }

  // Significant tokens, with their positions in the full token list.
  std::vector<const SqlToken*> sig;
  // sig points into tokens, so that list must not change from here on. sig_pos leads from an index
  // in sig back to the full list, which the rebuild needs.
  std::vector<size_t> sig_pos;
  for (size_t i = 0; i < tokens->size(); ++i) {
    const auto& t = (*tokens)[i];
    if (t.kind == TokenKind::kSpace || t.kind == TokenKind::kComment) continue;
    sig.push_back(&t);
    sig_pos.push_back(i);
  }
  // After trailing semicolons are dropped, one that is left separates statements. Semicolons
  // inside strings, quoted names and comments are part of those tokens and do not count.
  while (!sig.empty() && IsSymbol(*sig.back(), ";")) {
    sig.pop_back();
    sig_pos.pop_back();
  }
  if (sig.empty()) {
    out.error = "the query is empty";
    return out;
  }
  for (const SqlToken* t : sig) {
    if (IsSymbol(*t, ";")) {
      out.error = "only one statement is accepted per query";
      return out;
    }
  }
  if (!IsKeyword(*sig[0], "select") && !IsKeyword(*sig[0], "with")) {
    out.error = "only SELECT statements are accepted";
    return out;
  }

  // Parenthesis depth of each token and the matching partner of each paren.
  const size_t n = sig.size();
  std::vector<int> depth(n);
  // n stands for no partner. Both parentheses of a pair get the depth of the text around them, and
  // what they enclose is one deeper.
  std::vector<size_t> partner(n, n);
  std::vector<size_t> open_stack;
  for (size_t i = 0; i < n; ++i) {
    if (IsSymbol(*sig[i], "(")) {
      depth[i] = static_cast<int>(open_stack.size());
      open_stack.push_back(i);
    } else if (IsSymbol(*sig[i], ")")) {
      if (open_stack.empty()) {
        out.error = "unbalanced parentheses in the query";
        return out;
      }
      partner[i] = open_stack.back();
      partner[open_stack.back()] = i;
      open_stack.pop_back();
      depth[i] = static_cast<int>(open_stack.size());
    } else {
      depth[i] = static_cast<int>(open_stack.size());
    }
  }
  if (!open_stack.empty()) {
    out.error = "unbalanced parentheses in the query";
    return out;
  }

  std::vector<bool> removed(n, false);
  std::vector<ScopeLimit> limits;

  // Each rownum condition is checked, marked for removal and turned into a limit for its level.
  // For example, select a from t where a > 1 and rownum < 10 becomes select a from t where a > 1
  // LIMIT 9.
  for (size_t i = 0; i < n; ++i) {
    if (!IsKeyword(*sig[i], "rownum")) continue;
    const int d = depth[i];
    // The query level holding this rownum: from after its '(' to its ')'.
    size_t scope_begin = 0, scope_end = n;
    // Going backwards, the first opening parenthesis at depth d - 1 is the one that encloses this
    // rownum. On the outermost level there is none, and the scope stays the whole text.
    for (size_t j = i; j-- > 0;) {
      if (IsSymbol(*sig[j], "(") && depth[j] == d - 1) {
        scope_begin = j + 1;
        scope_end = partner[j];
        break;
      }
    }
    const std::string unsupported =
        "rownum is only supported as a row limit combined with AND in WHERE "
        "(rownum <= N, rownum < N, rownum = 1)";

    // rownum OP N, or N OP rownum.
    size_t c0 = i, c1 = 0;
    int64_t value = 0;
    std::string_view op;
    size_t span = 0;
    if (i + 1 < scope_end && sig[i + 1]->kind == TokenKind::kSymbol &&
        ReadInteger(sig, i + 2, scope_end, &value, &span)) {
      op = sig[i + 1]->text;
      c1 = i + 1 + span;
    } else {
      // Reverse form: find an integer ending right before the operator.
      if (i >= 2 && sig[i - 1]->kind == TokenKind::kSymbol &&
          sig[i - 2]->kind == TokenKind::kNumber) {
        // In 5 >= rownum the number is at i - 2, possibly with a minus sign before it. The
        // operator is mirrored, so the rest of the loop sees rownum <= 5.
        size_t start = i - 2;
        if (start >= 1 && IsSymbol(*sig[start - 1], "-")) --start;
        if (ReadInteger(sig, start, i - 1, &value, &span) && start + span == i - 1) {
          std::string_view rop = sig[i - 1]->text;
          if (rop == ">=")
            op = "<=";
          else if (rop == ">")
            op = "<";
          else if (rop == "=" || rop == "==")
            op = "=";
          c0 = start;
          c1 = i;
        }
      }
    }
    int64_t limit = -1;
    // rownum counts the selected rows from 1, so rownum = 5 would need a fifth row before there is
    // a first one: it selects nothing, and only = 1 gives a row.
    if (op == "<=")
      limit = value;
    else if (op == "<")
      limit = value - 1;
    else if (op == "=" || op == "==")
      limit = value == 1 ? 1 : 0;
    // Operators such as > or <> have no LIMIT form. The test of c0 also makes sure that a token
    // precedes the condition within its level, so c0 - 1 below cannot wrap around.
    if (op.empty() || (op != "<=" && op != "<" && op != "=" && op != "==") || c0 <= scope_begin) {
      out.error = unsupported;
      return out;
    }
    if (limit < 0) limit = 0;  // rownum <= 0 or rownum < 0 selects nothing
    // The token before the condition, skipping conditions removed already.
    size_t prev_index = c0 - 1;
    while (prev_index > scope_begin && removed[prev_index]) --prev_index;
    // In where rownum <= 5 and rownum <= 3 the first pass removed its condition and the AND, so
    // the second pass finds the WHERE here.
    const SqlToken& prev = *sig[prev_index];
    const bool has_next = c1 + 1 < scope_end;
    if (!IsKeyword(prev, "where") && !IsKeyword(prev, "and")) {
      out.error = unsupported;
      return out;
    }
    // In where rownum <= 5 + x the + shows that 5 is not the whole operand, so the query is
    // refused instead of being cut in the middle of an expression.
    if (has_next && !IsKeyword(*sig[c1 + 1], "and") && !EndsClause(*sig[c1 + 1])) {
      out.error = unsupported;
      return out;
    }
    // The WHERE clause of this level must be a plain conjunction, and the level
    // must be a simple select without its own limit or grouping.
    size_t where = scope_begin;
    bool found_where = false;
    for (size_t j = c0; j-- > scope_begin;) {
      if (depth[j] == d && IsKeyword(*sig[j], "where")) {
        where = j;
        found_where = true;
        break;
      }
    }
    if (!found_where) {
      out.error = unsupported;
      return out;
    }
    bool in_where = false;
    for (size_t j = scope_begin; j < scope_end; ++j) {
      // Only this level counts. In (a or b) and rownum <= 5 the OR is deeper and the clause is
      // still a conjunction; an OR beside the condition would let rows through that the limit does
      // not cover.
      if (depth[j] != d) continue;
      if (j == where)
        in_where = true;
      else if (EndsClause(*sig[j]))
        in_where = false;
      const bool negated = IsKeyword(*sig[j], "not") && j + 1 == c0;
      if (in_where && (IsKeyword(*sig[j], "or") || negated)) {
        out.error = unsupported;
        return out;
      }
      // A LIMIT at the end of such a level would act on the combined or grouped result and not on
      // the rows that rownum counts, and a level cannot have two LIMIT clauses.
      for (std::string_view k : {"union", "except", "intersect", "limit", "group"}) {
        if (IsKeyword(*sig[j], k)) {
          out.error = "rownum cannot be combined with " + std::string(sig[j]->text) +
                      " in the same query level";
          return out;
        }
      }
    }
    // Remove the condition together with one adjacent AND (or the WHERE when
    // the condition is the whole clause).
    size_t r0 = c0, r1 = c1;
    if (IsKeyword(prev, "and")) {
      r0 = prev_index;
    } else if (has_next && IsKeyword(*sig[c1 + 1], "and")) {
      r1 = c1 + 1;
    } else {
      r0 = prev_index;  // the WHERE itself
    }
    for (size_t j = r0; j <= r1; ++j) removed[j] = true;

    // The end of a level identifies it. Conditions joined by AND must all hold, so the smallest
    // limit wins: 5 and 3 give 3.
    auto it = std::find_if(limits.begin(), limits.end(),
                           [&](const ScopeLimit& s) { return s.insert_before == scope_end; });
    if (it != limits.end()) {
      it->limit = std::min(it->limit, limit);
      i = c1;
      continue;
    }
    ScopeLimit level;
    level.insert_before = scope_end;
    level.limit = limit;
    // The SELECT and FROM of this level, and the end of its WHERE clause.
    size_t select = where, from = where;
    // Searching backwards from the WHERE finds the SELECT it belongs to, also when a WITH list
    // stands before it.
    for (size_t j = where; j-- > scope_begin;) {
      if (depth[j] == d && IsKeyword(*sig[j], "select")) {
        select = j;
        break;
      }
    }
    for (size_t j = select; j < where; ++j) {
      if (depth[j] == d && IsKeyword(*sig[j], "from")) {
        from = j;
        break;
      }
    }
    size_t where_end = scope_end;
    for (size_t j = where + 1; j < scope_end; ++j) {
      if (depth[j] == d && EndsClause(*sig[j])) {
        where_end = j;
        break;
      }
    }
    // A LIMIT behind count(*) would only limit the single result row, after all rows were counted.
    // So select count(*) from t where rownum <= 10 becomes select count(*) from (SELECT * FROM t
    // LIMIT 10) t.
    if (select < where && from < where &&
        LevelCombinesRows(sig, partner, depth, select, scope_end)) {
      // Several sources cannot be wrapped this way: names such as a.id and b.id would lose their
      // qualifiers behind the one alias of the sub-select.
      for (size_t j = from + 1; j < where; ++j) {
        if (depth[j] == d && (IsSymbol(*sig[j], ",") || IsKeyword(*sig[j], "join"))) {
          out.error =
              "rownum together with an aggregate, DISTINCT, HAVING or a window function needs "
              "a single table or sub-select in FROM";
          return out;
        }
      }
      if (from + 1 == where) {
        out.error = unsupported;
        return out;
      }
      level.on_source = true;
      level.source_first = from + 1;
      level.where_last = where_end - 1;
      // The last token before WHERE is the alias or, without one, the table name. Repeated behind
      // the sub-select, it keeps references such as t.id valid. A source that ends with a
      // parenthesis gets no alias.
      const SqlToken& last = *sig[where - 1];
      if (last.kind == TokenKind::kWord || last.kind == TokenKind::kQuotedName)
        level.alias = std::string(last.text);
    }
    limits.push_back(std::move(level));
    i = c1;
  }

  // Rebuild the text: removed tokens go together with the white space before
  // them, comments become a blank (a line comment would swallow an appended
  // LIMIT), everything else is copied as it stands.
  const size_t last_token = sig_pos.back();
  std::vector<int> removed_at(tokens->size(), 0);
  // before_at has one entry more than there are tokens, for a LIMIT that goes behind the last one.
  std::vector<std::string> before_at(tokens->size() + 1), after_at(tokens->size());
  for (size_t s = 0; s < n; ++s) {
    if (removed[s]) removed_at[sig_pos[s]] = 1;
  }
  for (const ScopeLimit& l : limits) {
    const std::string limit = " LIMIT " + std::to_string(l.limit);
    if (l.on_source) {
      before_at[sig_pos[l.source_first]] += "(SELECT * FROM ";
      after_at[sig_pos[l.where_last]] += limit + ")" + (l.alias.empty() ? "" : " " + l.alias);
      continue;
    }
    // An inner level gets its LIMIT before its closing parenthesis, the outermost one behind the
    // last significant token, where the rebuilt text ends; trailing semicolons and comments are
    // left out.
    size_t pos = l.insert_before == n ? last_token + 1 : sig_pos[l.insert_before];
    before_at[pos] += limit;
  }
  std::string result;
  result.reserve(sql.size() + 16);
  for (size_t t = 0; t <= last_token; ++t) {
    result += before_at[t];
    const SqlToken& tok = (*tokens)[t];
    // Text attached behind a removed token is still written: when the rownum condition ends the
    // WHERE clause, the LIMIT and the parenthesis that close a wrapped source hang on such a
    // token.
    if (removed_at[t]) {
      result += after_at[t];
      continue;
    }
    if (tok.kind == TokenKind::kSpace && t + 1 <= last_token && removed_at[t + 1]) continue;
    if (tok.kind == TokenKind::kComment)
      result += ' ';
    else
      result += tok.text;
    result += after_at[t];
  }
  result += before_at[last_token + 1];
  out.sql = std::move(result);
  return out;
}

// Reads text as the mask describes and returns it in the form "YYYY-MM-DD HH:MM:SS", or nullopt
// when it does not fit. With the mask yyyy-mm-dd, 2024-2-5 gives 2024-02-05 00:00:00. Fields
// missing from the mask keep the values set here, except that a mask without yyyy fails because
// year stays negative.
std::optional<std::string> NormaliseDate(std::string_view text, std::string_view mask) {
  int year = -1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  size_t t = 0, m = 0;
  auto read_number = [&](size_t min_digits, size_t max_digits, int* out) {
    size_t start = t;
    int v = 0;
    // Takes as many digits as the field allows, so yyyymmdd splits 20240205 into 2024, 02 and 05
    // without separators. With at most four digits v cannot overflow.
    while (t < text.size() && t - start < max_digits &&
           std::isdigit(static_cast<unsigned char>(text[t]))) {
      v = v * 10 + (text[t] - '0');
      ++t;
    }
    if (t - start < min_digits) return false;
    *out = v;
    return true;
  };
  auto mask_is = [&](std::string_view part) {
    // Near the end of the mask substr gives a shorter piece, which then differs in size and does
    // not match.
    return EqualsNoCase(mask.substr(m, part.size()), part);
  };
  // Mask fields, longest first where one is a prefix of another (hh24, hh).
  const struct {
    std::string_view field;
    size_t min_digits, max_digits;
    int* target;
  } fields[] = {{"yyyy", 4, 4, &year}, {"hh24", 1, 2, &hour}, {"mm", 1, 2, &month},
                {"dd", 1, 2, &day},    {"hh", 1, 2, &hour},   {"mi", 1, 2, &minute},
                {"ss", 1, 2, &second}};
  while (m < mask.size()) {
    bool matched_field = false, ok = true;
    for (const auto& f : fields) {
      if (!mask_is(f.field)) continue;
      ok = read_number(f.min_digits, f.max_digits, f.target);
      m += f.field.size();
      matched_field = true;
      break;
    }
    if (!matched_field) {
      // A mask character that starts no field must appear in the text as it is, letter case
      // included.
      ok = t < text.size() && text[t] == mask[m];
      ++t;
      ++m;
    }
    if (!ok) return std::nullopt;
  }
  // Text left over behind the mask is refused as well.
  if (t != text.size() || year < 0) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return std::nullopt;
  // 1900 is not a leap year, 2000 is.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > days || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute,
                second);
  return std::string(buf);
}

namespace {

constexpr std::string_view kDefaultDateMask = "yyyy-MM-dd HH24:MI:SS";

void ToDateFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
    sqlite3_result_null(ctx);
    return;
  }
  const char* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  std::string_view mask = kDefaultDateMask;
  if (argc > 1) {
    const char* m = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    if (m == nullptr) {
      sqlite3_result_null(ctx);
      return;
    }
    mask = m;
  }
  auto date = NormaliseDate(text ? text : "", mask);
  // The form without a mask also takes a date alone, which gets the time 00:00:00. When both
  // attempts fail, the message names the longer default mask.
  if (!date && argc == 1) date = NormaliseDate(text ? text : "", "yyyy-MM-dd");
  if (!date) {
    std::string msg = "to_date: '" + std::string(text ? text : "") + "' does not match the mask '" +
                      std::string(mask) + "'";
    sqlite3_result_error(ctx, msg.c_str(), -1);
    return;
  }
  // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because date ends with this
  // function.
  sqlite3_result_text(ctx, date->c_str(), static_cast<int>(date->size()), SQLITE_TRANSIENT);
}

void NvlFunction(sqlite3_context* ctx, int /*argc*/, sqlite3_value** argv) {
  // The chosen argument is passed on with its own type; when both are NULL, so is the result.
  sqlite3_result_value(ctx, sqlite3_value_type(argv[0]) == SQLITE_NULL ? argv[1] : argv[0]);
}

}  // namespace

int RegisterDialectFunctions(sqlite3* db) {
  // SQLITE_DETERMINISTIC promises equal results for equal arguments and lets SQLite reuse a
  // result, so these functions must not come to depend on the clock or other changing state.
  const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
  // SQLite tells functions apart by name and argument count, so each form of to_date is registered
  // by itself. The first failure skips the rest, and its code is returned.
  int rc =
      sqlite3_create_function(db, "to_date", 1, flags, nullptr, ToDateFunction, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc =
        sqlite3_create_function(db, "to_date", 2, flags, nullptr, ToDateFunction, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_create_function(db, "nvl", 2, flags, nullptr, NvlFunction, nullptr, nullptr);
  return rc;
}

}  // namespace tarvo::service
