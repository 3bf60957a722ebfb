// The Qt platform the dialogs start on. Qt tries the platforms named by
// QT_QPA_PLATFORM (a ';'-separated list, each entry "name[:arguments]") or
// its own default, and ends the whole process when none of them starts. The
// component lives in someone else's process, so the entries are checked here
// first and Qt is then given exactly the first one that can start.
//
// An entry can start when its plugin is installed and loads, and:
//   xcb            the X server of DISPLAY accepts a client (authorization included);
//   wayland*       the compositor of WAYLAND_DISPLAY accepts a connection;
//   offscreen, minimal, vnc   always (they need no display).
// Any other platform (eglfs, linuxfb, ...) needs a device whose failure cannot
// be told beforehand and is not used.
//
// Threading: Qt's GUI thread, before the QApplication is created.
#pragma once

#include "ui/dialogs/display_probe.h"

#include <string>
#include <vector>

namespace tarvo::ui::dialogs {

// The entries to try, in order: those of QT_QPA_PLATFORM when it is set and
// not empty; otherwise "wayland" (when WAYLAND_DISPLAY is set or
// XDG_SESSION_TYPE is "wayland") followed by "xcb".
std::vector<std::string> PlatformCandidates();

struct PlatformChoice {
  std::string entry;    // the entry to start, as written ("xcb", "offscreen:size=..."); empty: none
  std::string problem;  // when none: why each entry cannot start
  // For xcb: the checked connection, to be released once Qt has connected.
  XConnectionHold hold;
};

// The first candidate that can start. Loads the plugins it checks (Qt uses
// the loaded library afterwards).
PlatformChoice ChoosePlatform();

}  // namespace tarvo::ui::dialogs
