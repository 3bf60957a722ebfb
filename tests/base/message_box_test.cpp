// The message-box layer: which implementation is current, what the recorder
// keeps, and that the headless one logs the text and returns.
#include "base/message_box.h"

#include "base/environment.h"
#include "base/headless_message_boxes.h"
#include "base/process_state.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tarvo::base {
namespace {

using Shown = RecordingMessageBoxes::Shown;

// The tests show boxes through whichever layer is current and check which one received them, first
// with recorders in nested scopes and then with the headless layer writing to a real log folder.
// The log test changes process-wide state, so it resets that state before and after.
TEST(MessageBoxesTest, InstalledLayerIsUsedUntilRestored) {
  RecordingMessageBoxes outer, inner;
  {
    ScopedEnvironment scope_outer({.message_boxes = &outer});
    CurrentMessageBoxes().Show("one", Icon::kCritical);
    {
      ScopedEnvironment scope_inner({.message_boxes = &inner});
      CurrentMessageBoxes().Show("two", Icon::kInformation);
    }
    CurrentMessageBoxes().Show("three", Icon::kExclamation);
  }
  // The outer recorder is used again once the inner scope ends, so it holds the first and third
  // boxes but not the second.
  EXPECT_EQ(outer.shown(),
            (std::vector<Shown>{{"one", Icon::kCritical}, {"three", Icon::kExclamation}}));
  EXPECT_EQ(inner.shown(), (std::vector<Shown>{{"two", Icon::kInformation}}));
  EXPECT_NE(dynamic_cast<HeadlessMessageBoxes*>(&CurrentMessageBoxes()), nullptr)
      << "without a display the default layer is the headless one";

  {
    ScopedEnvironment scope({});
    InstallInEnvironment({.message_boxes = &outer});
    EXPECT_EQ(&CurrentMessageBoxes(), &outer);
  }
  EXPECT_NE(&CurrentMessageBoxes(), &outer) << "the scope ends what was installed inside it";
}

TEST(MessageBoxesTest, HeadlessLayerWritesTheTextToTheLogAndReturns) {
  ResetState();
  std::string tmpl = (std::filesystem::temp_directory_path() / "tarvo_ui_XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::filesystem::path dir = tmpl;
  // The log folder has to exist beforehand: logging does not create it and would drop the lines.
  std::filesystem::create_directory(dir / "log");
  State().install_folder = dir.string() + "/";

  HeadlessMessageBoxes headless;
  headless.Show("load xml error", Icon::kCritical);
  headless.Show("second box", Icon::kInformation);

  std::string log;
  // The log file is named after the current day and no fixed clock is set here, so the test reads
  // whatever files are in the folder.
  for (const auto& entry : std::filesystem::directory_iterator(dir / "log")) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    log += s.str();
  }
  // The search text starts after the timestamp, which varies, and ends with the line break, so the
  // message must fill the rest of its line.
  const std::size_t first = log.find("  [DLL] load xml error\r\n");
  const std::size_t second = log.find("  [DLL] second box\r\n");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_NE(second, std::string::npos) << log;
  EXPECT_LT(first, second);

  ResetState();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tarvo::base
