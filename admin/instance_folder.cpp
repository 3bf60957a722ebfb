/*
 * Builds or completes an instance folder in a fixed order. The folder itself is made or taken over
 * with the caller's rights; the process then switches to the folder's user, and links, subfolders,
 * the working database and the class registration follow as that user. The steps report to `out`
 * and return a Status, and the first failure ends the run with the earlier results left in place.
 * LinkEntry, MakeSubfolder and MakeWorkingDb accept what a former run left, so the whole can be
 * run again on the same folder.
 */
#include "instance_folder.h"

#include "base/process_state.h"
#include "installation.h"
#include "loader/component.h"
#include "store/file_ops.h"
#include "store/settings.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::admin {

namespace fs = std::filesystem;

namespace {

// Reads errno at the moment of the call, so it has to come before any other call that may
// overwrite it.
std::string Errno() { return std::strerror(errno); }

// A folder that cannot be read counts as not empty, so PrepareFolder refuses it instead of taking
// it over.
bool IsEmptyFolder(const fs::path& dir) {
  std::error_code ec;
  return fs::is_empty(dir, ec) && !ec;
}

// Creates `dir` (0700) or checks the one there; as root for another user,
// hands a new or empty folder over to that user.
base::Status PrepareFolder(const fs::path& dir, const Account& user, std::ostream& out) {
  struct stat st {};
  bool made = false;
  // lstat looks at the name itself: a link to a folder is seen as a link and refused by the
  // S_ISDIR test below.
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      return base::Status::Io(dir.string() + " cannot be examined: " + Errno());
    }
    std::error_code ec;
    // The error is not looked at, because a missing parent makes the mkdir below fail and be
    // reported there.
    fs::create_directories(dir.parent_path(), ec);
    if (::mkdir(dir.c_str(), 0700) != 0) {
      return base::Status::Io(dir.string() + " cannot be created: " + Errno());
    }
    made = true;
    // Asked again for the new folder, so that st holds its owner and the comparison below serves
    // both cases. When root (uid 0) makes it for uid 1000, the two differ and the folder is handed
    // over.
    if (::lstat(dir.c_str(), &st) != 0) {
      return base::Status::Io(dir.string() + " cannot be examined: " + Errno());
    }
  } else if (!S_ISDIR(st.st_mode)) {
    return base::Status::InvalidArgument(
        dir.string() + " exists and is not a folder (a link is not taken either)");
  }
  // A folder that already belongs to the user passes with whatever it contains; only a change of
  // owner requires it to be new or empty.
  if (st.st_uid != user.uid) {
    if (!made && !IsEmptyFolder(dir)) {
      const auto owner = AccountOf(st.st_uid);
      return base::Status::InvalidArgument(
          dir.string() + " belongs to " + (owner ? owner->name : std::to_string(st.st_uid)) +
          ", not to " + user.name + ", and is not empty; it is left as it is");
    }
    // The owner is changed through a descriptor, not by name. If the name has become a link since
    // lstat, O_NOFOLLOW makes the open fail, so the link's target is not given away.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::fchown(fd, user.uid, user.gid) != 0) {
      // The message is built before close, which could change errno.
      base::Status failure =
          base::Status::Io(dir.string() + " cannot be given to " + user.name + ": " + Errno());
      if (fd >= 0) ::close(fd);
      return failure;
    }
    ::close(fd);
  }
  out << (made ? "made  " : "kept  ") << dir.string() << '\n';
  return {};
}

// DIR/name -> prefix/name. A link elsewhere is replaced; anything else stays.
base::Status LinkEntry(const fs::path& dir, const fs::path& prefix, const std::string& name,
                       std::ostream& out) {
  const fs::path link = dir / name;
  const fs::path target = prefix / name;
  std::error_code ec;
  // symlink_status does not follow the link, so a link whose target is gone still counts as
  // existing and is replaced.
  const auto status = fs::symlink_status(link, ec);
  if (fs::exists(status)) {
    if (!fs::is_symlink(status)) {
      out << "kept  " << link.string() << " (not a link; left as it is)\n";
      return {};
    }
    // Compares the stored target, not the file it leads to: a link that reaches the same file by
    // another path is replaced. An unreadable link gives an empty path and is replaced too.
    if (fs::read_symlink(link, ec) == target) {
      out << "kept  " << link.string() << " -> " << target.string() << '\n';
      return {};
    }
  }
  // The new link takes the name in one step, so the name is never missing.
  const fs::path temp = dir / ("." + name + ".link");
  // A temporary link left by an interrupted run would make symlink fail with EEXIST. For "bin" the
  // temporary name is ".bin.link".
  fs::remove(temp, ec);
  if (::symlink(target.c_str(), temp.c_str()) != 0 || ::rename(temp.c_str(), link.c_str()) != 0) {
    base::Status failure = base::Status::Io(link.string() + " cannot be linked to " +
                                            target.string() + ": " + Errno());
    fs::remove(temp, ec);
    return failure;
  }
  out << "link  " << link.string() << " -> " << target.string() << '\n';
  return {};
}

base::Status MakeSubfolder(const fs::path& dir, std::ostream& out) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    out << "made  " << dir.string() << '\n';
    return {};
  }
  std::error_code ec;
  // A link to a folder is not accepted as the subfolder, since symlink_status reports the link
  // itself.
  if (errno == EEXIST && fs::is_directory(fs::symlink_status(dir, ec))) {
    out << "kept  " << dir.string() << '\n';
    return {};
  }
  return base::Status::Io(dir.string() + " cannot be created: " + Errno());
}

// The working database from the model; never over an existing one. *made
// tells whether it is new.
base::Status MakeWorkingDb(const fs::path& dir, bool* made, std::ostream& out) {
  const fs::path working = dir / kWorkingDbName;
  const fs::path model = dir / kModelDbName;
  *made = false;
  // The model is opened under the instance folder, so it must be in place there before this runs.
  const int in = ::open(model.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return base::Status::Io("the model database " + model.string() + " cannot be read: " + Errno());
  }
  bool exists = false;
  const base::Status copied = store::PublishCopy(in, working.string(), 0600, false, &exists);
  ::close(in);
  // Tested before `copied`, because an existing database is a success whatever the copy returned.
  // *made stays false, which keeps SetDefaults away from its settings.
  if (exists) {
    out << "kept  " << working.string() << " (it exists; never replaced)\n";
    return {};
  }
  if (!copied) {
    return base::Status::Io("the working database " + working.string() +
                            " cannot be made: " + copied.message());
  }
  *made = true;
  out << "made  " << working.string() << " from the model\n";
  return {};
}

// Folder defaults a new working database gets, so the service works inside
// its instance folder.
base::Status SetDefaults(const fs::path& dir, std::ostream& out) {
  // The values end in a slash: for /srv/mail, MODEL_PATH becomes /srv/mail/models/.
  const std::pair<const char*, fs::path> defaults[] = {{"MODEL_PATH", dir / "models/"},
                                                       {"MAIL_FILE_PATH", dir / "reports/"}};
  for (const auto& [code, value] : defaults) {
    // A value the model already brings along wins over the default; an empty one counts as not
    // set.
    if (!store::fRead_Setting(code).empty()) continue;
    if (!store::fSave_Setting(code, value.string())) {
      return base::Status::Io(std::string(code) + " cannot be stored in the new working database");
    }
    out << "set   " << code << " = " << value.string() << '\n';
  }
  return {};
}

// Registers the library's classes in this user's class registry, as
// tarvo_script --register does.
base::Status Register(const fs::path& dir, std::ostream& out) {
  loader::ComponentLoader loader;
  const fs::path library = dir / "libtarvo_excel_report.so";
  const auto loaded = loader.Load(library.string());
  if (!loaded) return loaded.status();
  const loader::ComponentApi* api = *loaded;
  tarvo_error* e = nullptr;
  if (api->tarvo_register_server(&e) != 0) {
    // The description is copied into the status before the library's own function frees the error
    // object.
    base::Status failure = base::Status::Io(
        "the classes cannot be registered: " +
        std::string(e != nullptr ? api->tarvo_error_description(e) : "unknown reason"));
    api->tarvo_error_free(e);
    return failure;
  }
  out << "registered the classes of " << library.string() << " for this user\n";
  return {};
}

// Every real file 0600 and folder 0700 below dir (links are not followed).
void NarrowModes(const fs::path& dir) {
  std::error_code ec;
  ::chmod(dir.c_str(), 0700);
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    // Links fall into neither branch below. chmod follows links, so without this test it would
    // reach for the files of the install prefix.
    const auto status = it->symlink_status(ec);
    if (fs::is_directory(status)) {
      ::chmod(it->path().c_str(), 0700);
    } else if (fs::is_regular_file(status)) {
      ::chmod(it->path().c_str(), 0600);
    }
  }
}

}  // namespace

// The kernel gives the real path of the program, so a start through an instance folder's bin link
// still finds the prefix: /opt/tarvo/bin/tarvo_admin gives /opt/tarvo. The result is empty when
// the link cannot be read.
fs::path OwnInstallPrefix() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : self.parent_path().parent_path();
}

base::Status CheckInstallPrefix(const fs::path& prefix) {
  std::error_code ec;
  for (const char* name : kLinkedEntries) {
    // An entry that cannot be examined counts as missing, as does a link that leads nowhere.
    if (!fs::exists(prefix / name, ec)) {
      return base::Status::NotFound(prefix.string() +
                                    " is not an install prefix of the component: " + name +
                                    " is missing there (give the prefix with --prefix)");
    }
  }
  return {};
}

base::Status MakeInstanceFolder(const fs::path& dir, const Account& user, const fs::path& prefix,
                                std::ostream& out) {
  // Comes before ActAs, because giving the folder to another user needs the rights that ActAs
  // gives up.
  if (base::Status s = PrepareFolder(dir, user, out); !s) return s;
  // Everything inside the folder is done as its user, so nothing there is
  // made or followed with root's rights.
  if (base::Status s = ActAs(user); !s) return s;
  ::umask(077);
  ::chmod(dir.c_str(), 0700);
  for (const char* name : kLinkedEntries) {
    if (base::Status s = LinkEntry(dir, prefix, name, out); !s) return s;
  }
  for (const char* sub : {"log", "reports"}) {
    if (base::Status s = MakeSubfolder(dir / sub, out); !s) return s;
  }
  bool made = false;
  if (base::Status s = MakeWorkingDb(dir, &made, out); !s) return s;
  base::State().install_folder = dir.string() + "/";
  // Only a new database gets the defaults; an existing one keeps what its user has set.
  if (made) {
    if (base::Status s = SetDefaults(dir, out); !s) return s;
  }
  if (base::Status s = Register(dir, out); !s) return s;
  // Runs last so that it also covers files the earlier steps wrote into the folder.
  NarrowModes(dir);
  return {};
}

}  // namespace tarvo::admin
