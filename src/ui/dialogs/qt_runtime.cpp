// The Qt application on demand.
#include "ui/dialogs/qt_runtime.h"

#include <QApplication>

#include <cstdlib>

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

bool EnsureApplication() {
  if (QCoreApplication::instance() != nullptr)
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
  if (!DisplayAvailable()) return false;
  // QApplication keeps references to argc and argv for its whole life.
  static int argc = 1;
  static char name[] = "tarvo_Excel_Report";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return application != nullptr;
}

}  // namespace tarvo::ui::dialogs
