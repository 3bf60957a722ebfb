/*
 * Loads or creates the key file, then uses the key to turn values into printable sealed text and
 * back. Each successful path through FromKeyFile ends in the same open, check and read, so a key
 * made a moment ago is treated like an old one. Seal lays out nonce, authentication tag and
 * ciphertext in one buffer and encodes it; Open undoes these steps in reverse. Trouble with a
 * sealed value comes back as a status, trouble with the key file as an exception.
 */
#include "service/secret_box.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvo::service {
namespace {

constexpr int kBase64Variant = sodium_base64_VARIANT_ORIGINAL;

[[noreturn]] void Fail(const std::filesystem::path& path, const std::string& what) {
  throw std::runtime_error("the key file " + path.string() + " " + what);
}

}  // namespace

SecretBox SecretBox::FromKeyFile(const std::filesystem::path& path) {
  std::array<unsigned char, crypto_secretbox_KEYBYTES> key;
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. Only ENOENT
  // leads to a new key: replacing a file that exists but cannot be opened would lose the values
  // sealed under it.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0 && errno == ENOENT) {
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    const std::filesystem::path temp = path.string() + ".new";
    unlink(temp.c_str());
    int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) Fail(path, std::string("cannot be created: ") + std::strerror(errno));
    fchmod(out, 0600);  // whatever the umask
    crypto_secretbox_keygen(key.data());
    const bool written = write(out, key.data(), key.size()) == static_cast<ssize_t>(key.size()) &&
                         fsync(out) == 0;
    close(out);
    // link() fails when another service created the key meanwhile; that key wins.
    if (!written || (link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)) {
      // unlink() may change errno, so the cause is saved first.
      const int e = errno;
      unlink(temp.c_str());
      Fail(path, std::string("cannot be created: ") + std::strerror(e));
    }
    unlink(temp.c_str());
    // Opened again by name, so the key in use is the one that holds the name even when link()
    // ended with EEXIST.
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd < 0) Fail(path, std::string("cannot be read: ") + std::strerror(errno));
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    Fail(path, "is not a regular file");
  }
  if ((st.st_mode & 0077) != 0) fchmod(fd, 0600);
  const ssize_t n = read(fd, key.data(), key.size());
  char extra;
  // A further read must return 0, the end of the file, so a longer file is refused as well as a
  // shorter one.
  const bool exact = n == static_cast<ssize_t>(key.size()) && read(fd, &extra, 1) == 0;
  close(fd);
  if (!exact)
    Fail(path, "does not hold a key of exactly " + std::to_string(key.size()) + " bytes");
  SecretBox box(key);
  sodium_memzero(key.data(), key.size());
  return box;
}

std::string SecretBox::Seal(std::string_view value) const {
  // The empty result carries no prefix, so Open refuses it and a caller has to treat it apart.
  if (value.empty()) return {};
  // For a 5-byte value this is 24 + 16 + 5 = 45 bytes, which become 60 Base64 characters.
  std::string raw(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + value.size(), '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(raw.data());
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(value.data()), value.size(), nonce,
                        key_.data());
  std::string out(kSealedPrefix);
  const std::size_t start = out.size();
  out.resize(start + sodium_base64_ENCODED_LEN(raw.size(), kBase64Variant));
  sodium_bin2base64(out.data() + start, out.size() - start,
                    reinterpret_cast<const unsigned char*>(raw.data()), raw.size(), kBase64Variant);
  out.pop_back();  // the terminating NUL
  return out;
}

base::Result<std::string> SecretBox::Open(std::string_view stored) const {
  if (!IsSealed(stored)) return base::Status::InvalidArgument("the value is not sealed");
  const std::string_view text = stored.substr(kSealedPrefix.size());
  std::string raw(text.size(), '\0');
  std::size_t n = 0;
  // With no ignore set and no end pointer, a character outside the alphabet fails the decoding.
  // The length check keeps the subtractions below from wrapping around.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), text.data(),
                        text.size(), nullptr, &n, nullptr, kBase64Variant) != 0 ||
      n < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return base::Status::Corruption("the sealed value is not in its stored form");
  const auto* nonce = reinterpret_cast<const unsigned char*>(raw.data());
  std::string value(n - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(value.data()),
                                 nonce + crypto_secretbox_NONCEBYTES,
                                 n - crypto_secretbox_NONCEBYTES, nonce, key_.data()) != 0)
    return base::Status::Corruption("the sealed value was sealed under another key or changed");
  return value;
}

std::filesystem::path DefaultKeyFile(const std::string& db_target, bool postgres) {
  if (!postgres) return db_target + ".key";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  // A variable that is set but empty counts as unset.
  if (config && *config) {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home && *home ? home : ".") / ".config";
  }
  return base / "tarvo" / "report_service.key";
}

}  // namespace tarvo::service
