// The command line of tarvo_excel_mail.
#include "options.h"

#include <gtest/gtest.h>

namespace tarvo::mailer {
namespace {

// The cases cover a missing value, a number outside its range or with trailing characters, and a
// stray word. An empty string counts as missing, so --outbox "" is refused just like --install
// with nothing after it.
TEST(OptionsTest, RefusesABadCommandLineSayingWhy) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--install"}, "--install needs a value"},
      {{"--outbox", ""}, "--outbox needs a value"},
      {{"--once", "--set"}, "--set needs a value"},
      {{"--file-root"}, "--file-root needs a value"},
      {{"--workers", "0"}, "--workers needs a whole number from 1 to 64, not '0'"},
      {{"--workers", "65"}, "--workers needs a whole number from 1 to 64, not '65'"},
      {{"--workers", "2x"}, "--workers needs a whole number from 1 to 64, not '2x'"},
      {{"--retry-delay", "3601"},
       "--retry-delay needs a whole number of seconds from 1 to 3600, not '3601'"},
      {{"--retry-delay"}, "--retry-delay needs a value"},
      {{"--install", "/srv/i", "install"}, "unknown argument 'install'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const auto o = ParseOptions(c.args);
    // Ends the test at the first case that parses, because the checks below read the status of a
    // failure.
    ASSERT_FALSE(o);
    EXPECT_EQ(o.status().code(), base::StatusCode::kInvalidArgument);
    // Compares the whole text, so the rejected value must be quoted unchanged: '2x' is neither
    // read as 2 nor shortened.
    EXPECT_EQ(o.status().message(), c.message);
  }
}

}  // namespace
}  // namespace tarvo::mailer
