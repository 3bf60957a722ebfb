// The Qt application on demand.
#include "ui/dialogs/qt_runtime.h"

#include <QApplication>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarvo::ui::dialogs {
namespace {

bool EnvSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// True when a stream socket can be connected to `address` within a moment.
bool Connects(int family, const sockaddr* address, socklen_t length) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  bool connected = ::connect(fd, address, length) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t size = sizeof error;
    connected = ::poll(&p, 1, 2000) == 1 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
  ::close(fd);
  return connected;
}

bool ConnectsToUnixSocket(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                                  path.size() + (abstract ? 0 : 1));
  return Connects(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length);
}

// True when the X server named by DISPLAY ("[host]:N[.S]") accepts a
// connection: the local socket for no host (or "unix"), TCP port 6000+N else.
bool XServerReachable(const std::string& display) {
  const auto colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = display.substr(0, colon);
  std::string number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  if (host.empty() || host == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + number;
    return ConnectsToUnixSocket(path, false) || ConnectsToUnixSocket(path, true);
  }
  if (host.front() == '/') return ConnectsToUnixSocket(display, false);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(6000 + std::stoi(number.substr(0, 4)));
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return false;
  bool reachable = false;
  for (addrinfo* a = found; a != nullptr && !reachable; a = a->ai_next)
    reachable = Connects(a->ai_family, a->ai_addr, a->ai_addrlen);
  ::freeaddrinfo(found);
  return reachable;
}

// True when the Wayland compositor named by WAYLAND_DISPLAY accepts a connection.
bool WaylandReachable(const std::string& name) {
  if (name.front() == '/') return ConnectsToUnixSocket(name, false);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && *runtime != '\0' &&
         ConnectsToUnixSocket(std::string(runtime) + "/" + name, false);
}

// Whether creating a QApplication can succeed: Qt ends the whole process when
// its platform cannot connect to the display, so a stale DISPLAY or
// WAYLAND_DISPLAY is found out here first. A platform chosen by
// QT_QPA_PLATFORM is taken as it is.
bool DisplayReachable() {
  if (EnvSet("QT_QPA_PLATFORM")) return true;
  return (EnvSet("WAYLAND_DISPLAY") && WaylandReachable(std::getenv("WAYLAND_DISPLAY"))) ||
         (EnvSet("DISPLAY") && XServerReachable(std::getenv("DISPLAY")));
}

}  // namespace

bool DisplayAvailable() {
  return EnvSet("QT_QPA_PLATFORM") || EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY");
}

bool EnsureApplication() {
  if (QCoreApplication::instance() != nullptr)
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
  if (!DisplayAvailable() || !DisplayReachable()) return false;
  // QApplication keeps references to argc and argv for its whole life.
  static int argc = 1;
  static char name[] = "tarvo_Excel_Report";
  static char* argv[] = {name, nullptr};
  static QApplication* application = new QApplication(argc, argv);
  return application != nullptr;
}

}  // namespace tarvo::ui::dialogs
