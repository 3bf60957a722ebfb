// A fresh, uniquely named temporary folder (mkdtemp under TMPDIR or /tmp),
// removed with everything in it when the object is destroyed. Safe for tests
// that run in parallel.
#pragma once

#include <filesystem>
#include <string_view>

namespace tarvo::testing {

class TempDir {
 public:
  // Throws std::runtime_error when the folder cannot be created.
  explicit TempDir(std::string_view prefix = "tarvo-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name (nothing is created).
  std::filesystem::path File(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace tarvo::testing
