// Checking Qt platform entries before Qt starts one.
#include "ui/dialogs/qt_platform.h"

#include "ui/dialogs/display_probe.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QPluginLoader>
#include <QStringList>

#include <cstdlib>
#include <optional>

namespace tarvo::ui::dialogs {
namespace {

// Finds a platform entry that Qt can start, since Qt ends the process when its platform plugin
// fails. PlatformCandidates takes the entries from the environment, and ChoosePlatform puts them
// through EntryProblem in order until one has no problem. EntryProblem goes from cheap to costly:
// the name, the plugin's metadata, loading it, then the display. If every entry fails, the
// collected reasons form one message.
constexpr char kPlatformInterface[] = "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface";

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// The folders Qt looks for platform plugins in.
QStringList PlatformPluginFolders() {
  QStringList folders;
  // This folder comes first, so its plugin wins over one with the same key in a library path.
  const std::string own = Env("QT_QPA_PLATFORM_PLUGIN_PATH");
  if (!own.empty()) folders << QString::fromStdString(own);
  for (const QString& path : QCoreApplication::libraryPaths())
    folders << path + QStringLiteral("/platforms");
  return folders;
}

// The file of the platform plugin whose keys hold `key` (case ignored).
std::optional<QString> FindPlatformPlugin(const QString& key) {
  for (const QString& folder : PlatformPluginFolders()) {
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files)) {
      const QString file = dir.absoluteFilePath(name);
      if (!QLibrary::isLibrary(file)) continue;
      // Metadata is read without loading the library, so no code of unrelated plugins runs during
      // the search.
      const QJsonObject meta = QPluginLoader(file).metaData();
      // A prefix match accepts the version that follows the interface name in the IID.
      if (!meta.value(QStringLiteral("IID")).toString().startsWith(
              QLatin1String(kPlatformInterface)))
        continue;
      const QJsonArray keys =
          meta.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray();
      for (const auto& k : keys) {
        if (k.toString().compare(key, Qt::CaseInsensitive) == 0) return file;
      }
    }
  }
  return std::nullopt;
}

// Why the platform entry cannot start; empty when it can.
std::string EntryProblem(const std::string& entry, XConnectionHold* hold) {
  // Arguments after the first colon are dropped for the check; without a colon, find returns npos
  // and the whole entry is the name.
  const std::string name = entry.substr(0, entry.find(':'));
  const QString key = QString::fromStdString(name).toLower();
  if (key.isEmpty()) return "an empty platform name";
  const bool known = key == QLatin1String("xcb") || key.startsWith(QLatin1String("wayland")) ||
                     key == QLatin1String("offscreen") || key == QLatin1String("minimal") ||
                     key == QLatin1String("vnc");
  if (!known) return "a platform the dialogs do not use (its start cannot be checked beforehand)";
  const std::optional<QString> plugin = FindPlatformPlugin(key);
  if (!plugin) return "no Qt platform plugin \"" + name + "\" is installed";
  QPluginLoader loader(*plugin);
  // Loading also resolves the libraries the plugin depends on, so a missing one is reported here
  // as text.
  if (!loader.load()) return "its plugin cannot be loaded: " + loader.errorString().toStdString();
  if (key == QLatin1String("xcb")) return XDisplayProblem(Env("DISPLAY"), hold);
  if (key.startsWith(QLatin1String("wayland"))) return WaylandDisplayProblem(Env("WAYLAND_DISPLAY"));
  // Offscreen, minimal and vnc connect to no display server, so a loadable plugin is enough for
  // them.
  return {};
}

}  // namespace

std::vector<std::string> PlatformCandidates() {
  const std::string listed = Env("QT_QPA_PLATFORM");
  std::vector<std::string> candidates;
  if (!listed.empty()) {
    std::size_t start = 0;
    while (start <= listed.size()) {
      // The min turns npos into the end of the text, and empty parts are skipped: "wayland;;xcb"
      // gives "wayland" and "xcb".
      const std::size_t end = std::min(listed.find(';', start), listed.size());
      if (end > start) candidates.push_back(listed.substr(start, end - start));
      start = end + 1;
    }
    // A list holding nothing but separators returns empty, without the defaults below;
    // ChoosePlatform then reports "none named".
    return candidates;
  }
  if (!Env("WAYLAND_DISPLAY").empty() || Env("XDG_SESSION_TYPE") == "wayland")
    candidates.push_back("wayland");
  // On Wayland, xcb stays as the second choice.
  candidates.push_back("xcb");
  return candidates;
}

PlatformChoice ChoosePlatform() {
  PlatformChoice choice;
  std::string problems;
  for (const std::string& entry : PlatformCandidates()) {
    const std::string problem = EntryProblem(entry, &choice.hold);
    if (problem.empty()) {
      // The whole entry is kept, including the arguments that the check left out.
      choice.entry = entry;
      return choice;
    }
    if (!problems.empty()) problems += "; ";
    problems += entry + ": " + problem;
  }
  choice.problem = "no Qt platform can start (" + (problems.empty() ? std::string("none named") : problems) + ")";
  return choice;
}

}  // namespace tarvo::ui::dialogs
