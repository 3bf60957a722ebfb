// The systemd units as cmake --install lays them out, checked by systemd's
// own tools, and MAIL_AUTO_START_SERVICE applied to a scratch root through
// systemctl --root (the test machines do not run systemd).
#include "admin_fixture.h"

#include <gmock/gmock.h>

namespace tarvo::admin::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

constexpr char kMailUnit[] = "tarvo-excel-mail@.service";
constexpr char kServiceUnit[] = "tarvo-report-service.service";

class SystemdTest : public AdminTest {
 protected:
  // The whole project installed into a fresh prefix.
  fs::path Install() {
    const fs::path installed = root_->path() / "installed";
    const RunResult r = RunProgram(
        scratch_, {CMAKE_COMMAND, "--install", TARVO_BUILD_DIR, "--prefix", installed.string()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return installed;
  }
};

TEST_F(SystemdTest, InstalledUnitsPassSystemdAnalyzeVerifyAndSecurity) {
  const fs::path installed = Install();
  const fs::path units = installed / "lib/systemd/system";
  ASSERT_TRUE(fs::exists(units / kMailUnit));
  ASSERT_TRUE(fs::exists(units / kServiceUnit));
  // A template is verified through one of its instances.
  const fs::path instance = scratch_ / "tarvo-excel-mail@main.service";
  fs::create_symlink(units / kMailUnit, instance);
  const RunResult verify = RunProgram(scratch_, {SYSTEMD_ANALYZE, "verify", "--man=no",
                                                 instance.string(), (units / kServiceUnit).string()});
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_THAT(verify.err, Not(HasSubstr("tarvo"))) << "no warning about the units";

  const std::string mail = ReadFile(units / kMailUnit);
  EXPECT_THAT(mail, HasSubstr("ExecStart=" + installed.string() +
                              "/bin/tarvo_excel_mail --install /var/lib/tarvo/%i"));
  EXPECT_THAT(mail, HasSubstr("\nReadWritePaths=/var/lib/tarvo/%i\n"));
  EXPECT_THAT(ReadFile(units / kServiceUnit),
              HasSubstr("ExecStart=" + installed.string() + "/bin/tarvo_report_service --db "));
  // systemd's own rating of the hardening: exposure 2.5 at most (of 10).
  for (const fs::path& unit : {instance, units / kServiceUnit}) {
    const RunResult security = RunProgram(
        scratch_, {SYSTEMD_ANALYZE, "security", "--offline=yes", "--threshold=25", unit.string()});
    EXPECT_EQ(security.status, 0) << unit << "\n" << security.out << security.err;
    EXPECT_THAT(security.out, HasSubstr("Overall exposure level")) << unit;
  }
}

TEST_F(SystemdTest, AutostartEnablesAndDisablesTheInstanceUnit) {
  const fs::path installed = Install();
  // The scratch root: the unit where the system keeps it, and the instance
  // folder under its /var/lib/tarvo.
  const fs::path system_root = root_->path() / "system-root";
  fs::create_directories(system_root / "etc/systemd/system");
  fs::copy_file(installed / "lib/systemd/system" / kMailUnit,
                system_root / "etc/systemd/system" / kMailUnit);
  fs::create_directories(system_root / "var/lib/tarvo");
  const fs::path dir = system_root / "var/lib/tarvo/main";
  std::vector<std::string> init = {"init", dir.string(), "--prefix", prefix_.string()};
  if (const TestUser* u = User()) {
    init.push_back("--user");
    init.push_back(u->name());
  }
  ASSERT_EQ(Admin(init).status, 0);
  const fs::path wanted =
      system_root / "etc/systemd/system/multi-user.target.wants/tarvo-excel-mail@main.service";
  RunOptions on_root;
  on_root.env["TARVO_SYSTEMD_ROOT"] = system_root.string();

  struct Step {
    const char* flag;
    int status;
    bool enabled;
    const char* said;
  } steps[] = {
      {"Y", 0, true, "tarvo-excel-mail@main.service enabled"},
      {"Y", 0, true, "tarvo-excel-mail@main.service is enabled already"},
      {"N", 0, false, "tarvo-excel-mail@main.service disabled"},
      {"maybe", 1, false, "neither Y nor N: nothing is changed"},
  };
  for (const Step& s : steps) {
    ASSERT_EQ(Admin({"set", dir.string(), "MAIL_AUTO_START_SERVICE", s.flag}).status, 0);
    const RunResult r = Admin({"autostart", dir.string()}, on_root);
    EXPECT_EQ(r.status, s.status) << s.flag << ": " << r.out << r.err;
    EXPECT_THAT(r.out + r.err, HasSubstr(s.said)) << s.flag;
    EXPECT_EQ(fs::is_symlink(wanted), s.enabled) << s.flag;
  }

  // The mail service applies the setting at the start of its pass, as the
  // installation's user (here allowed to change the scratch root's units).
  ASSERT_EQ(Admin({"set", dir.string(), "MAIL_AUTO_START_SERVICE", "Y"}).status, 0);
  RunOptions service = on_root;
  service.as = User();
  service.unset = {"TARVO_CLASS_REGISTRY", "XDG_CONFIG_HOME"};
  if (service.as != nullptr) {
    for (const auto& e : fs::recursive_directory_iterator(system_root / "etc")) {
      ASSERT_EQ(::lchown(e.path().c_str(), service.as->uid(), service.as->gid()), 0);
    }
    ASSERT_EQ(::chown((system_root / "etc/systemd/system").c_str(), service.as->uid(),
                      service.as->gid()),
              0);
  } else {
    service.env["XDG_CONFIG_HOME"] = (root_->path() / "config").string();
  }
  const RunResult mail = RunProgram(
      scratch_, {TARVO_EXCEL_MAIL, "--install", dir.string(), "--once"}, service);
  EXPECT_THAT(mail.err, HasSubstr("tarvo-excel-mail@main.service enabled (MAIL_AUTO_START_SERVICE "
                                  "Y)"));
  EXPECT_TRUE(fs::is_symlink(wanted));
  EXPECT_EQ(mail.status, 1) << "no endpoint is configured: " << mail.err;

  // A folder that is not under the root's /var/lib/tarvo has no unit.
  const fs::path elsewhere = Init("elsewhere");
  ASSERT_EQ(Admin({"set", elsewhere.string(), "MAIL_AUTO_START_SERVICE", "Y"}).status, 0);
  const RunResult r = Admin({"autostart", elsewhere.string()}, on_root);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("is not an instance folder"));
}

}  // namespace
}  // namespace tarvo::admin::test
