// Test helper: points the process at a fresh temporary install folder with a
// log/ folder and a fixed clock, so a test can read back exactly the lines
// the code under test logged. Restores the state and the clock when done.
#pragma once

#include "base/clock.h"
#include "base/environment.h"
#include "base/process_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <vector>

namespace tarvo::codec_test {

class FixedClock final : public base::Clock {
 public:
  base::LocalTime Now() const override { return {2026, 3, 9, 10, 11, 12}; }
};

class LogCapture {
 public:
  LogCapture() {
    std::string templ = (std::filesystem::temp_directory_path() / "tarvo-codec-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = templ;
    std::filesystem::create_directory(dir_ / "log");
    base::ResetState();
    base::State().install_folder = dir_.string() + "/";
    environment_.emplace(base::Environment{.clock = &clock_});
  }
  ~LogCapture() {
    environment_.reset();
    base::ResetState();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // The messages logged so far, without timestamp and marker.
  std::vector<std::string> Messages() const {
    std::vector<std::string> out;
    std::ifstream in(dir_ / "log" / "2026-03-09.log", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::string prefix = "2026-03-09 10:11:12  [DLL] ";
      out.push_back(line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : "<bad>" + line);
    }
    return out;
  }

 private:
  FixedClock clock_;
  std::optional<base::ScopedEnvironment> environment_;
  std::filesystem::path dir_;
};

}  // namespace tarvo::codec_test
