// Whether a display server accepts a client now: the X server named by a
// DISPLAY value (through libxcb, with the same authorization a toolkit uses),
// or the Wayland compositor named by WAYLAND_DISPLAY. Used before Qt is asked
// to connect, because Qt ends the whole process when its platform cannot.
//
// Threading: any thread; each call opens and closes its own connection.
#pragma once

#include <memory>
#include <string>

namespace tarvo::ui::dialogs {

// An open client connection to an X server; closed when the last copy goes.
using XConnectionHold = std::shared_ptr<void>;

// The empty string when the X server of `display` (a DISPLAY value such as
// ":0", "host:1.0" or "unix:2") accepts a connection, authorization included;
// otherwise why not, naming the display. On success `hold` (when given) keeps
// the connection open: an X server resets itself when its last client leaves,
// and refuses connections while it does, so the connection is held until the
// toolkit has made its own.
std::string XDisplayProblem(const std::string& display, XConnectionHold* hold = nullptr);

// The empty string when the Wayland compositor named `name` (a WAYLAND_DISPLAY
// value: a socket name under XDG_RUNTIME_DIR, or an absolute socket path;
// empty means "wayland-0") accepts a connection; otherwise why not.
std::string WaylandDisplayProblem(const std::string& name);

}  // namespace tarvo::ui::dialogs
