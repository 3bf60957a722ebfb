// The Qt application on demand.
#include "ui/dialogs/qt_runtime.h"

#include "ui/dialogs/qt_platform.h"

#include <QApplication>

#include <cstdlib>
#include <cstring>
#include <string>

namespace tarvo::ui::dialogs {
namespace {

bool EnvSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool DisplayAvailable() {
  return EnvSet("QT_QPA_PLATFORM") || EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY");
}

bool EnsureApplication(std::string* why) {
  const auto fail = [&](std::string text) {
    if (why != nullptr) *why = std::move(text);
    return false;
  };
  if (QCoreApplication::instance() != nullptr) {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) return true;
    return fail("the process runs a Qt application without widgets");
  }
  if (!DisplayAvailable()) return fail({});
  const PlatformChoice platform = ChoosePlatform();
  if (platform.entry.empty()) return fail(platform.problem);
  // QApplication keeps references to argc and argv for its whole life; it
  // takes "-platform <entry>" out of them.
  static std::string entry;
  entry = platform.entry;
  static char name[] = "tarvo_Excel_Report";
  static char option[] = "-platform";
  static char* argv[] = {name, option, entry.data(), nullptr};
  static int argc = 3;
  static QApplication* application = new QApplication(argc, argv);
  return application != nullptr;
}

std::string NoDisplayReason(const std::string& why) {
  return why.empty() ? std::string("no display is available to this process") : why;
}

}  // namespace tarvo::ui::dialogs
