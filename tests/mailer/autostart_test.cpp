// MAIL_AUTO_START_SERVICE against a scratch systemd root: what is refused
// before systemctl is asked, and a change systemctl refuses.
#include "autostart.h"

#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace tarvo::mailer {
namespace {

using ::testing::HasSubstr;

// Every row must fail. The rows run from a flag that cannot be read, over folders that cannot name
// a unit, to a valid request that systemctl itself turns down.
TEST(AutostartTest, AFlagOrFolderThatNoUnitCanTakeAndARefusedChangeAreFailures) {
  tarvo::testing::TempDir root("mailer-autostart");
  const std::filesystem::path instances = root.path() / "var/lib/tarvo";
  // The badly named folders really exist, so their rows fail because of the name and not because
  // the folder is missing.
  for (const char* name : {"main", "bad name", ".hidden"}) {
    std::filesystem::create_directories(instances / name);
  }
  // ApplyAutostart runs in this process and finds the scratch root through the environment, so the
  // variable must be set before the loop. setenv copies the value.
  ASSERT_EQ(::setenv(kSystemdRootEnv, root.path().c_str(), 1), 0);
  const struct {
    const char* name;
    const char* flag;
    std::filesystem::path folder;
    // The code tells the kinds of failure apart: kInvalidArgument for a flag or name, kNotFound
    // for a folder outside the instances, kIo when systemctl fails.
    base::StatusCode code;
    std::string message;
  } cases[] = {
      {"neither Y nor N", "maybe", instances / "main", base::StatusCode::kInvalidArgument,
       "MAIL_AUTO_START_SERVICE is 'maybe', neither Y nor N: nothing is changed"},
      {"not an instance folder", "Y", root.path(), base::StatusCode::kNotFound,
       "MAIL_AUTO_START_SERVICE Y is not applied: " + root.path().string() +
           " is not an instance folder (" + instances.string() +
           "/NAME): no systemd unit serves it"},
      {"a name with a blank", " N ", instances / "bad name", base::StatusCode::kInvalidArgument,
       "MAIL_AUTO_START_SERVICE N is not applied: the folder name 'bad name' cannot name a "
       "systemd instance (letters, digits, ':', '_', '.', '-')"},
      {"a hidden name", "Y", instances / ".hidden", base::StatusCode::kInvalidArgument,
       "MAIL_AUTO_START_SERVICE Y is not applied: the folder name '.hidden' cannot name a "
       "systemd instance"},
      // The root holds no unit file: systemctl cannot enable it.
      {"no unit file", "Y", instances / "main", base::StatusCode::kIo,
       "MAIL_AUTO_START_SERVICE Y: systemctl enable tarvo-excel-mail@main.service failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto applied = ApplyAutostart(c.flag, c.folder);
    // The message of the result is printed if a row succeeds against expectation.
    ASSERT_FALSE(applied) << applied->message;
    EXPECT_EQ(applied.status().code(), c.code);
    // A partial match: some rows give just the start or the core of the message, such as the
    // systemctl row, where more text may follow "failed".
    EXPECT_THAT(applied.status().message(), HasSubstr(c.message));
  }
  ::unsetenv(kSystemdRootEnv);
}

}  // namespace
}  // namespace tarvo::mailer
