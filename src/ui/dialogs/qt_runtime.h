// The Qt application behind the dialogs. The component lives inside another
// program, which may or may not run a Qt application of its own; a dialog
// that must be shown makes sure one exists in this process first.
//
// Threading: call from the thread that shows the dialogs (Qt's GUI thread).
#pragma once

namespace tarvo::ui::dialogs {

// True when a Qt GUI platform can be used in this process: QT_QPA_PLATFORM is
// set (for instance "offscreen" in tests), or DISPLAY or WAYLAND_DISPLAY is
// present. Without one no window can be shown.
bool DisplayAvailable();

// Makes sure a QApplication exists: keeps the one that is there, otherwise
// creates one (with a static program name as its only argument) that lives
// until the process ends. True when a QApplication is there afterwards; false
// when there is no display, when the X server or Wayland compositor named by
// DISPLAY / WAYLAND_DISPLAY does not accept a connection (Qt would end the
// process; unless QT_QPA_PLATFORM chooses the platform), or when another kind
// of Qt application object (not a QApplication) already exists. Nothing is
// created in the false cases.
bool EnsureApplication();

}  // namespace tarvo::ui::dialogs
