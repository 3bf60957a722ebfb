// Binding a job's values into a report model's query. A placeholder is a
// colon followed by one of the names below, as a whole word; it is replaced by
// the value as a quoted SQL text literal (single quotes doubled). Text inside
// string literals ('...'), quoted names ("...", `...`, [...]) and comments is
// left alone, as are unknown names, longer names (":PK_NOX", also with
// non-ASCII letters) and "::". Pure functions; thread-safe.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace tarvo::addin {

// Placeholder names (without the colon) and their values.
using BindValues = std::map<std::string, std::string, std::less<>>;

// The query with every known placeholder replaced.
std::string BindQuery(std::string_view query, const BindValues& values);

}  // namespace tarvo::addin
