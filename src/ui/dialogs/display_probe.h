// Whether a display server accepts a client now: the X server named by a
// DISPLAY value (through libxcb, with the same authorization a toolkit uses),
// or the Wayland compositor named by WAYLAND_DISPLAY. Used before Qt is asked
// to connect, because Qt ends the whole process when its platform cannot.
//
// Threading: any thread; each call opens and closes its own connection.
#pragma once

#include <string>

namespace tarvo::ui::dialogs {

// The empty string when the X server of `display` (a DISPLAY value such as
// ":0", "host:1.0" or "unix:2") accepts a connection, authorization included;
// otherwise why not, naming the display.
std::string XDisplayProblem(const std::string& display);

// The empty string when the Wayland compositor named `name` (a WAYLAND_DISPLAY
// value: a socket name under XDG_RUNTIME_DIR, or an absolute socket path;
// empty means "wayland-0") accepts a connection; otherwise why not.
std::string WaylandDisplayProblem(const std::string& name);

}  // namespace tarvo::ui::dialogs
