// Test fixture of the engine tests: a fresh install folder (mkdtemp, with
// log/), a pinned clock so the day's log file is known, the scripted
// spreadsheet installed as the engine's factory, recorded message boxes, and
// the process-wide state reset before and after every test.
#pragma once

#include "base/clock.h"
#include "base/environment.h"
#include "base/log.h"
#include "base/message_box.h"
#include "base/process_state.h"
#include "engine/excel_session.h"
#include "fake_excel.h"
#include "store/database.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <vector>

namespace tarvo::engine::testing {

class PinnedClock final : public base::Clock {
 public:
  base::LocalTime Now() const override { return {2026, 3, 14, 9, 26, 53}; }
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::ResetState();
    char pattern[] = "/tmp/tarvo_engine_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    folder_ = root_ + "/";
    std::filesystem::create_directory(folder_ + "log");
    // Protected settings keep their key under the configuration folder: one of
    // the test's own, never the user's.
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    script_ = std::make_shared<Script>();
    factory_ = std::make_unique<FakeFactory>(script_);
    environment_.emplace(base::Environment{
        .clock = &clock_, .message_boxes = &boxes_, .spreadsheets = factory_.get()});
  }

  void TearDown() override {
    store::CloseDB();
    base::ResetState();
    environment_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  // Sets the install folder the way fInit does, for tests that skip fInit.
  void UseFolder() { base::State().install_folder = folder_; }

  // The messages of today's log, in order, without time stamp and tag.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::ifstream in(folder_ + "log/2026-03-14.log", std::ios::binary);
    std::string line;
    const std::string tag = "[DLL] ";
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto at = line.find(tag);
      lines.push_back(at == std::string::npos ? line : line.substr(at + tag.size()));
    }
    return lines;
  }

  void ClearLog() const { std::filesystem::remove(folder_ + "log/2026-03-14.log"); }

  std::string root_;
  std::string folder_;
  PinnedClock clock_;
  std::shared_ptr<Script> script_;
  std::unique_ptr<FakeFactory> factory_;
  base::RecordingMessageBoxes boxes_;
  std::optional<base::ScopedEnvironment> environment_;
};

}  // namespace tarvo::engine::testing
