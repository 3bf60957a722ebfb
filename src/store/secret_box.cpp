/*
 * Seals secret strings with a per-user key and opens them again. ProtectValue and UnprotectValue
 * both get the key through LoadKey, which reads the key file and, for protecting only, creates a
 * missing one. The sealed bytes are a nonce followed by the authentication tag and ciphertext. The
 * key is loaded anew for each call and wiped from the local array once the cipher has run, so
 * calls share nothing but the key file.
 */
#include "store/secret_box.h"

#include "store/database.h"
#include "store/file_ops.h"
#include "store/files.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tarvo::store {
namespace {

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// A relative XDG_CONFIG_HOME is ignored like an unset one. Without HOME the folder comes from the
// user database; an empty result makes LoadKey stop.
std::string ConfigFolder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    return std::string(xdg) + "/tarvo";
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
  }
  if (!home || !*home) return "";
  return std::string(home) + "/.config/tarvo";
}

bool MakeFolders(const std::string& folder) {
  // Each missing level is made for this user only.
  for (std::size_t pos = 1; pos != std::string::npos;) {
    // For /home/u/.config/tarvo the rounds make /home, /home/u, /home/u/.config and then, with pos
    // at npos, the whole path. An existing level is accepted even if it is a plain file, hence the
    // check after the loop.
    pos = folder.find('/', pos + 1);
    const std::string level = folder.substr(0, pos);
    if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A key folder that was there already (made by hand, or by a tool with a
// wider umask) is closed to other users; one of another user is left alone.
void CloseFolderToOthers(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0 &&
      st.st_uid == ::geteuid()) {
    (void)::chmod(folder.c_str(), 0700);
  }
}

base::Status ReadKey(const std::string& path, Key& key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return base::Status::NotFound("the key file " + path + " cannot be read");
  struct stat st {};
  ssize_t n = -1;
  // On a wrong size nothing is read and n stays -1, which ends in the same corruption status as a
  // short read.
  if (::fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(key.size())) {
    n = ::read(fd, key.data(), key.size());
    // A key file copied in by hand with a wider mode is closed to other users.
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) (void)::fchmod(fd, 0600);
  }
  ::close(fd);
  if (n != static_cast<ssize_t>(key.size())) {
    return base::Status::Corruption("the key file " + path + " is not a key of this program");
  }
  return {};
}

// Writes a fresh random key under path; a key another process wrote first is
// kept (the link never replaces), and then that key is read.
base::Status CreateKey(const std::string& path, Key& key) {
  const std::string folder = path.substr(0, path.find_last_of('/'));
  if (!MakeFolders(folder)) return base::Status::Io("the key folder " + folder + " cannot be made");
  Key fresh;
  randombytes_buf(fresh.data(), fresh.size());
  // PublishCopy copies from a descriptor; a pipe carries the key there without
  // it ever touching a file of its own.
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return base::Status::Io("cannot create the key file");
  // The 32 bytes fit in the pipe's buffer, so this write returns before anyone reads. The write
  // end must be closed before PublishCopy, or CopyFd would wait for an end of file that never
  // comes.
  const bool written =
      ::write(pipe_fds[1], fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size());
  ::close(pipe_fds[1]);
  bool exists = false;
  const bool ok = written && PublishCopy(pipe_fds[0], path, 0600, /*replace=*/false, &exists).ok();
  ::close(pipe_fds[0]);
  sodium_memzero(fresh.data(), fresh.size());
  if (!ok && !exists) return base::Status::Io("the key file " + path + " cannot be created");
  // The key is read back even when just created, so processes racing here all end up with the one
  // key that got the name.
  return ReadKey(path, key);
}

// create is false when opening a value, because a fresh key could not open anything sealed
// earlier. A file that exists but cannot be read goes on to CreateKey, whose link cannot replace
// it, so the old key stays.
base::Status LoadKey(bool create, Key& key) {
  if (sodium_init() < 0) return base::Status::Io("the cryptography library cannot start");
  const std::string path = SecretKeyPath();
  if (path.empty()) return base::Status::NotFound("no folder for the key file is known");
  CloseFolderToOthers(path.substr(0, path.find_last_of('/')));
  if (fFile_Exist(path)) return ReadKey(path, key);
  if (!create) return base::Status::NotFound("there is no key file " + path);
  return CreateKey(path, key);
}

}  // namespace

std::string SecretKeyPath() {
  const std::string folder = ConfigFolder();
  return folder.empty() ? "" : folder + "/secret.key";
}

bool IsProtectedValue(std::string_view stored) {
  return stored.substr(0, kProtectedMarker.size()) == kProtectedMarker;
}

base::Result<std::string> ProtectValue(std::string_view clear) {
  Key key;
  if (base::Status loaded = LoadKey(/*create=*/true, key); !loaded) return loaded;
  // A clear text of 5 bytes needs 24 + 16 + 5 = 45 bytes, which become 60 Base64 characters and,
  // with the 11 of the marker, 71 in all.
  std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                    clear.size());
  unsigned char* nonce = sealed.data();
  // Each call needs its own nonce: reusing one under the same key would reveal how two texts
  // relate.
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(clear.data()), clear.size(), nonce,
                        key.data());
  sodium_memzero(key.data(), key.size());
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string text(sodium_base64_encoded_len(sealed.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), variant);
  // The encoded length counts the closing zero byte, which is cut off here.
  text.resize(std::strlen(text.c_str()));
  return std::string(kProtectedMarker) + text;
}

base::Result<std::string> UnprotectValue(std::string_view stored) {
  if (!IsProtectedValue(stored)) return base::Status::InvalidArgument("the value is not protected");
  const std::string_view text = stored.substr(kProtectedMarker.size());
  std::vector<unsigned char> sealed(text.size());
  std::size_t length = 0;
  // The minimum length keeps the subtraction that sizes clear from wrapping around. Exactly 40
  // decoded bytes are valid and stand for an empty text.
  if (sodium_init() < 0 ||
      sodium_base642bin(sealed.data(), sealed.size(), text.data(), text.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return base::Status::Corruption("the protected value is damaged");
  }
  Key key;
  if (base::Status loaded = LoadKey(/*create=*/false, key); !loaded) return loaded;
  std::string clear(length - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  const unsigned char* nonce = sealed.data();
  // The tag is checked before a result is accepted, so a wrong key and altered bytes both fail
  // here and cannot be told apart.
  const int rc = crypto_secretbox_open_easy(
      reinterpret_cast<unsigned char*>(clear.data()), nonce + crypto_secretbox_NONCEBYTES,
      length - crypto_secretbox_NONCEBYTES, nonce, key.data());
  sodium_memzero(key.data(), key.size());
  if (rc != 0) {
    return base::Status::Corruption("the protected value does not open with this user's key");
  }
  return clear;
}

}  // namespace tarvo::store
