// Reads a workbook back with an independent reader (openpyxl in Debian's
// python3), one fact a line: "sheet …", "freeze …", "filter …",
// "width LETTER W", "cell COORD KIND BOLD VALUE".
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tarvo::testing {

// The lines a shell command prints; "reader failed" first when it fails.
inline std::vector<std::string> CommandLines(const std::string& command) {
  std::vector<std::string> lines;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {"reader failed"};
  std::string line;
  for (int c; (c = std::fgetc(p)) != EOF;) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  if (!line.empty()) lines.push_back(line);
  if (::pclose(p) != 0) lines.insert(lines.begin(), "reader failed");
  return lines;
}

#ifdef READ_XLSX_SCRIPT
inline std::vector<std::string> ReadWorkbook(const std::string& path) {
  return CommandLines(std::string("'") + TARVO_TEST_PYTHON + "' '" + READ_XLSX_SCRIPT + "' '" +
                      path + "' 2>&1");
}
#endif

}  // namespace tarvo::testing
