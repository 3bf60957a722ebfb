// The Qt application on demand.
#include "ui/dialogs/qt_runtime.h"

#include "ui/dialogs/qt_platform.h"

#include <QApplication>
#include <QGuiApplication>

#include <cstdlib>
#include <cstring>
#include <string>

namespace tarvo::ui::dialogs {
namespace {

// A platform that needs no display and that every Qt installation has.
constexpr char kFallbackPlatform[] = "offscreen";

bool EnvSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool DisplayAvailable() {
  return EnvSet("QT_QPA_PLATFORM") || EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY");
}

base::Status EnsureApplication() {
  const auto fail = [](std::string text) { return base::Status::NotFound(std::move(text)); };
  if (QCoreApplication::instance() != nullptr) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) return {};
    return fail("the process runs a Qt application without widgets");
  }
  if (!DisplayAvailable()) return fail({});
  PlatformChoice platform = ChoosePlatform();
  if (platform.entry.empty()) return fail(platform.problem);
  const std::string name = platform.entry.substr(0, platform.entry.find(':'));
  // Should the display go away between the check and Qt's own connection, Qt
  // would end the process unless a platform that needs no display follows.
  const bool needs_fallback = name != kFallbackPlatform;
  // QApplication keeps references to argc and argv for its whole life; it
  // takes "-platform <entries>" out of them. A later try reuses them.
  static std::string entries;
  entries = needs_fallback ? platform.entry + ";" + kFallbackPlatform : platform.entry;
  static char program[] = "tarvo_Excel_Report";
  static char option[] = "-platform";
  static char* argv[4];
  static int argc;
  argv[0] = program;
  argv[1] = option;
  argv[2] = entries.data();
  argv[3] = nullptr;
  argc = 3;
  auto* application = new QApplication(argc, argv);
  platform.hold.reset();
  if (needs_fallback &&
      QGuiApplication::platformName().compare(QLatin1String(kFallbackPlatform),
                                              Qt::CaseInsensitive) == 0) {
    // Only the stand-in started: no window could be seen. A later call tries again.
    delete application;
    return fail("the Qt platform " + name + " did not start although its display answered");
  }
  return {};
}

std::string NoDisplayReason(const base::Status& failure) {
  const std::string& why = failure.message();
  return why.empty() ? std::string("no display is available to this process") : why;
}

}  // namespace tarvo::ui::dialogs
