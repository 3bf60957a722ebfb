// Tests of the common form look: twips to pixels, the icon file, captions.
#include "ui/dialogs/form_style.h"

#include "base/process_state.h"
#include "tests/support/temp_dir.h"
#include "ui/dialogs/qt_runtime.h"

#include <QWidget>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tarvo::ui::dialogs {
namespace {

TEST(TwipsToPixelsTest, FifteenTwipsMakeOnePixelRoundedToTheNearest) {
  const struct {
    int twips;
    int pixels;
  } cases[] = {{0, 0},  {7, 0},   {8, 1},      {15, 1},      {22, 1},
               {23, 2}, {120, 8}, {9855, 657}, {11535, 769}, {-8, -1}};
  for (const auto& c : cases) EXPECT_EQ(TwipsToPixels(c.twips), c.pixels) << c.twips << " twips";
}

class FormIconTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(EnsureApplication());
    base::ResetState();
    // The trailing slash matters, since the paths below are built by plain concatenation with
    // "Icon/home.ico".
    folder_ = dir_.path().string() + "/";
    std::filesystem::create_directories(folder_ + "Icon");
    base::State().install_folder = folder_;
  }
  // The state is shared by the process, so it must not keep a folder that goes away with dir_.
  void TearDown() override { base::ResetState(); }

  testing::TempDir dir_{"tarvo-form-style"};
  std::string folder_;
};

TEST_F(FormIconTest, TheIconOfTheInstallFolderBecomesTheWindowIcon) {
  std::filesystem::copy_file(TARVO_ICON_FILE, folder_ + "Icon/home.ico");
  EXPECT_EQ(FormIconPath(), folder_ + "Icon/home.ico");
  QWidget form;
  ASSERT_TRUE(LoadFormIcon(&form));
  ASSERT_FALSE(form.windowIcon().isNull());
  // value(0) yields an invalid QSize for an empty list, so an icon without sizes fails here
  // instead of crashing.
  EXPECT_EQ(form.windowIcon().availableSizes().value(0), QSize(32, 32));
}

TEST_F(FormIconTest, AMissingOrUnreadableIconIsAnErrorNamingTheFileAndLeavesTheIcon) {
  const struct {
    const char* name;
    const char* content;  // nullptr: no file
  } cases[] = {{"missing", nullptr}, {"not an icon", "plain text"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(folder_ + "Icon/home.ico");
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // LoadFormIcon reads it.
    if (c.content) std::ofstream(folder_ + "Icon/home.ico") << c.content;
    QWidget form;
    const qint64 before = form.windowIcon().cacheKey();
    const base::Status loaded = LoadFormIcon(&form);
    EXPECT_EQ(loaded.code(), base::StatusCode::kIo);
    // rfind with position 0 matches only at the start; the reason after the colon is left open.
    EXPECT_EQ(
        loaded.message().rfind("The icon file " + folder_ + "Icon/home.ico cannot be read: ", 0),
        0u)
        << loaded.message();
    EXPECT_EQ(form.windowIcon().cacheKey(), before);
  }
}

TEST(FormBackgroundTest, FillsTheWidgetWithTheLavenderOfTheForms) {
  ASSERT_TRUE(EnsureApplication());
  QWidget form;
  ApplyFormBackground(&form);
  EXPECT_TRUE(form.autoFillBackground());
  EXPECT_EQ(form.palette().color(QPalette::Window), QColor(219, 226, 253));
}

}  // namespace
}  // namespace tarvo::ui::dialogs
