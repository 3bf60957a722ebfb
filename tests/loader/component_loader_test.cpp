// The component loader against real files: the component library itself, a
// library with only some of the entry points, a file that is no library, and
// names that do not lead to a file.
#include "loader/component.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tarvo::loader {
namespace {

TEST(ComponentLoader, RefusesWhatIsNotAComponentLibraryNamingTheFile) {
  tarvo::testing::TempDir dir("tarvo-loader");
  const std::string text_file = dir.File("notes.so").string();
  std::ofstream(text_file) << "not a shared library\n";
  const struct {
    const char* name;
    std::string path;
    base::StatusCode code;
    std::string message_start;
  } cases[] = {
      {"missing file", dir.File("missing.so").string(), base::StatusCode::kNotFound,
       "cannot load " + dir.File("missing.so").string() + ": "},
      // dlopen would find it on the library path; the loader names files only.
      {"bare name of a system library", "libc.so.6", base::StatusCode::kNotFound,
       "cannot load libc.so.6: "},
      {"file that is no library", text_file, base::StatusCode::kNotFound,
       "cannot load " + text_file + ": "},
      {"library without every entry point", PARTIAL_COMPONENT, base::StatusCode::kInvalidArgument,
       std::string(PARTIAL_COMPONENT) +
           " is not a component library: it has no entry point tarvo_create"},
  };
  ComponentLoader loader;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto loaded = loader.Load(c.path);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.status().code(), c.code);
    EXPECT_EQ(loaded.status().message().rfind(c.message_start, 0), 0u) << loaded.status().message();
    if (c.code == base::StatusCode::kInvalidArgument) {
      EXPECT_EQ(loaded.status().message(), c.message_start) << "nothing after the entry point";
    }
  }
}

TEST(ComponentLoader, OneLoadedLibraryServesEveryPathThatNamesIt) {
  tarvo::testing::TempDir dir("tarvo-loader");
  const std::string link = dir.File("libtarvo_excel_report.so").string();
  std::filesystem::create_symlink(TARVO_LIBRARY, link);

  ComponentLoader loader;
  const auto first = loader.Load(TARVO_LIBRARY);
  ASSERT_TRUE(first.ok()) << first.status().message();
  const ComponentApi* api = *first;
  EXPECT_EQ(api->path, TARVO_LIBRARY);
  EXPECT_NE(api->tarvo_find_class, nullptr);
  EXPECT_NE(api->tarvo_invoke, nullptr);

  const auto again = loader.Load(TARVO_LIBRARY);
  ASSERT_TRUE(again.ok()) << again.status().message();
  EXPECT_EQ(*again, api);
  const auto through_link = loader.Load(link);
  ASSERT_TRUE(through_link.ok()) << through_link.status().message();
  EXPECT_EQ(*through_link, api) << "the same file is the same library";
}

}  // namespace
}  // namespace tarvo::loader
