// The Qt application behind the dialogs. The component lives inside another
// program, which may or may not run a Qt application of its own; a dialog
// that must be shown makes sure one exists in this process first. Whatever
// the environment says, making sure never ends the process: a platform that
// cannot start is found out before Qt is asked to start it (qt_platform.h).
//
// Threading: call from the thread that shows the dialogs (Qt's GUI thread).
#pragma once

#include "base/status.h"

#include <string>

namespace tarvo::ui::dialogs {

// True when a Qt GUI platform may be named in this process: QT_QPA_PLATFORM is
// set (for instance "offscreen" in tests), or DISPLAY or WAYLAND_DISPLAY is
// present. Without one no window can be shown.
bool DisplayAvailable();

// Makes sure a QApplication exists: keeps the one that is there, otherwise
// creates one on the first platform that can start (ChoosePlatform) that
// lives until the process ends. Success when a QApplication is there
// afterwards. A failure, with nothing created, when there is no display, when
// no platform can start, or when another kind of Qt application object (not a
// QApplication) already exists; its message is the reason, or empty when
// simply no display is available.
base::Status EnsureApplication();

// The reason to give after EnsureApplication failed: the failure's message,
// or "no display is available to this process" when it is empty.
std::string NoDisplayReason(const base::Status& failure);

}  // namespace tarvo::ui::dialogs
