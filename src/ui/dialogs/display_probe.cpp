// Display servers probed with a short-lived client connection.
#include "ui/dialogs/display_probe.h"

#include <xcb/xcb.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarvo::ui::dialogs {
namespace {

// Puts the code from xcb_connection_has_error into words that can follow "cannot be used: ". Codes
// not listed get the general text.
const char* XcbErrorText(int code) {
  switch (code) {
    case XCB_CONN_ERROR:
      return "no X server accepted the client there (none listens, or it refused the client's "
             "authorization)";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "an extension is not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "a request was too long";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "the display name cannot be parsed";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "the display has no such screen";
    default:
      return "the connection failed";
  }
}

// True when a stream connection to the Unix socket `path` is accepted within
// two seconds.
bool UnixSocketAccepts(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that exactly fills sun_path is refused too, because one byte must remain for the
  // terminating zero that the zeroed address supplies.
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // Counts the bytes before sun_path, the path and its terminating zero. On Linux, the 24
  // characters of "/run/user/1000/wayland-0" give 2 + 24 + 1 = 27.
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  if (!connected && (errno == EINPROGRESS || errno == EAGAIN)) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    connected = ::poll(&p, 1, 2000) == 1 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  ::close(fd);
  return connected;
}

}  // namespace

std::string XDisplayProblem(const std::string& display, XConnectionHold* hold) {
  if (display.empty()) return "DISPLAY names no X display";
  // xcb_connect returns a connection object even when it fails, so the error code decides, and the
  // object has to be released with xcb_disconnect in either case.
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  const int error = xcb_connection_has_error(connection);
  // Ownership passes to the hold, whose deleter disconnects when the last copy goes. This path
  // must return before the disconnect below, or the connection would be closed twice.
  if (error == 0 && hold != nullptr) {
    *hold = XConnectionHold(connection, [](void* c) {
      xcb_disconnect(static_cast<xcb_connection_t*>(c));
    });
    return {};
  }
  xcb_disconnect(connection);
  if (error == 0) return {};
  return "the X display \"" + display + "\" cannot be used: " + XcbErrorText(error);
}

std::string WaylandDisplayProblem(const std::string& name) {
  // From here on the name is not empty, which front() below relies on. "wayland-1" is looked up
  // under XDG_RUNTIME_DIR, while "/tmp/w" is used as it stands and needs no such variable.
  const std::string socket_name = name.empty() ? std::string("wayland-0") : name;
  std::string path = socket_name;
  if (socket_name.front() != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') {
      return "the Wayland display \"" + socket_name + "\" cannot be found: XDG_RUNTIME_DIR is not set";
    }
    path = std::string(runtime) + "/" + socket_name;
  }
  if (UnixSocketAccepts(path)) return {};
  return "the Wayland display \"" + socket_name + "\" does not accept a connection (" + path + ")";
}

}  // namespace tarvo::ui::dialogs
