// The sealing of attachment passwords: round trips, what does not open (another
// key, a changed value, text that was never sealed), and the key file.
#include "service/secret_box.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <utility>

namespace tarvo::service_test {
namespace {

using service::SecretBox;

TEST(SecretBoxTest, SealedValuesOpenOnlyWithTheirKeyAndUnchanged) {
  // libsodium returns 0 on the first call, 1 when it is already initialised and -1 on failure, so
  // each test can call this whatever ran before it.
  ASSERT_GE(sodium_init(), 0);
  testing::TempDir dir;
  const SecretBox box = SecretBox::FromKeyFile(dir.File("a.key"));
  const SecretBox other = SecretBox::FromKeyFile(dir.File("b.key"));
  const std::string values[] = {"p", "pass word & <x>", std::string(1000, 'z'),
                                std::string("\0\1", 2)};
  for (const std::string& value : values) {
    const std::string sealed = box.Seal(value);
    EXPECT_TRUE(SecretBox::IsSealed(sealed));
    // A value of one or two bytes could turn up in the sealed text by chance, so only the longer
    // ones are searched for.
    if (value.size() > 8) {
      EXPECT_EQ(sealed.find(value), std::string::npos);
    }
    const auto opened = box.Open(sealed);
    ASSERT_TRUE(opened.ok()) << opened.status().message();
    EXPECT_EQ(*opened, value);
    EXPECT_NE(box.Seal(value), sealed);  // a fresh nonce every time
    EXPECT_EQ(other.Open(sealed).status().code(), base::StatusCode::kCorruption);
    std::string changed = sealed;
    // Picks B where the character is already A, so that the text really changes.
    changed[changed.size() - 3] = changed[changed.size() - 3] == 'A' ? 'B' : 'A';
    EXPECT_EQ(box.Open(changed).status().code(), base::StatusCode::kCorruption);
  }
  // An empty value is not sealed at all and stays empty.
  EXPECT_EQ(box.Seal(""), "");
  // Text without the prefix was never sealed and is an invalid argument; with the prefix but an
  // unusable or empty rest it counts as corrupt.
  const std::pair<const char*, base::StatusCode> refused[] = {
      {"plain text", base::StatusCode::kInvalidArgument},
      {"tarvo-secretbox:!!", base::StatusCode::kCorruption},
      {"tarvo-secretbox:", base::StatusCode::kCorruption}};
  for (const auto& [stored, code] : refused) {
    const auto opened = box.Open(stored);
    EXPECT_FALSE(opened.ok()) << stored;
    EXPECT_EQ(opened.status().code(), code) << stored;
  }
}

TEST(SecretBoxTest, TheKeyFileIsCreatedOwnerOnlyAndReadAgain) {
  ASSERT_GE(sodium_init(), 0);
  testing::TempDir dir;
  // With the umask cleared, the 0600 checked below can come only from the code that creates the
  // file. The umask belongs to the whole process, so it is put back straight after.
  const mode_t old = umask(0);
  const auto path = dir.File("sub/dir/service.key");
  const std::string sealed = SecretBox::FromKeyFile(path).Seal("v");
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  // Opens the value only if the second call reads the stored key instead of making a new one.
  const auto reopened = SecretBox::FromKeyFile(path).Open(sealed);
  ASSERT_TRUE(reopened.ok()) << reopened.status().message();
  EXPECT_EQ(*reopened, "v");

  // Loosens the mode on purpose: loading an existing key file must tighten it to 0600 again.
  chmod(path.c_str(), 0644);
  SecretBox::FromKeyFile(path);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // The temporary stream closes at the end of the statement, so its 9 bytes are on disk before the
  // file is read.
  std::ofstream(dir.File("short.key")) << "too short";
  try {
    SecretBox::FromKeyFile(dir.File("short.key"));
    FAIL() << "a short key file was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("does not hold a key of exactly 32 bytes"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace tarvo::service_test
