// The class registry file: location, format, atomic replacement, and the
// registration of a class list.
#include "automation/registry.h"

#include "automation/class_builder.h"
#include "automation/server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <stdlib.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tarvo::automation {
namespace {

namespace fs = std::filesystem;

// The tests drive the class registry through saving, loading and updating a file in a temporary
// folder that the fixture makes and removes around each test. Some plant raw text first and then
// compare the file byte for byte, while others load it again and look at the parsed entries. The
// fixture only names the registry's folder and does not create it, so a test that plants a file
// must make the folder first, and the others rely on saving to do so. After successful writes,
// several tests also check that nothing but the registry and its lock is left in that folder.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() {
    std::string tmpl = (fs::temp_directory_path() / "tarvo_registry_XXXXXX").string();
    // mkdtemp replaces the X's in the string it is given, so it needs the writable buffer from
    // data() and not a constant one.
    dir_ = ::mkdtemp(tmpl.data());
    file_ = dir_ / "cfg" / "classes";
  }
  ~RegistryTest() override { fs::remove_all(dir_); }

  // Files in the registry's folder other than the registry and its lock.
  std::vector<std::string> Strays() const {
    std::vector<std::string> out;
    // A folder that was never created has no strays; without this check the directory iterator
    // would throw.
    if (!fs::exists(file_.parent_path())) return out;
    for (const auto& e : fs::directory_iterator(file_.parent_path())) {
      const std::string n = e.path().filename().string();
      // The lock file may stay behind after an update; any other name, such as a temporary file's,
      // is returned so that a failing test can show it.
      if (n != "classes" && n != "classes.lock") out.push_back(n);
    }
    return out;
  }

  fs::path dir_;
  fs::path file_;
};

// The steps build on each other, each changing one variable and leaving the rest as they were, so
// their order matters. They show the precedence: TARVO_CLASS_REGISTRY, then XDG_CONFIG_HOME, then
// HOME, then the account's entry in the user database.
TEST_F(RegistryTest, LocationComesFromTheEnvironment) {
  ::setenv("HOME", "/home/u", 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("TARVO_CLASS_REGISTRY");
  EXPECT_EQ(RegistryPath(), fs::path("/home/u/.config/tarvo/classes"));
  ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
  EXPECT_EQ(RegistryPath(), fs::path("/xdg/tarvo/classes"));
  ::setenv("TARVO_CLASS_REGISTRY", "/r/file", 1);
  // This variable names the file itself, so nothing is appended to it, and it wins although
  // XDG_CONFIG_HOME is still set.
  EXPECT_EQ(RegistryPath(), fs::path("/r/file"));
  ::setenv("TARVO_CLASS_REGISTRY", "", 1);  // empty counts as unset
  EXPECT_EQ(RegistryPath(), fs::path("/xdg/tarvo/classes"));
  // Without HOME the account's home folder is used, never the current folder.
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("HOME");
  const struct passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(RegistryPath(), fs::path(pw->pw_dir) / ".config/tarvo/classes");
}

TEST_F(RegistryTest, MissingFileIsAnEmptyRegistry) {
  auto reg = ClassRegistry::Load(file_);
  // A missing file is a success with no entries, not a failure, so a first update has something to
  // start from.
  ASSERT_TRUE(reg) << reg.status().message();
  EXPECT_TRUE(reg->entries().empty());
  EXPECT_EQ(reg->Find("tarvo_Excel_Report.CBase64"), nullptr);
}

TEST_F(RegistryTest, SavedEntriesReadBackAndMatchWithoutCase) {
  ClassRegistry reg;
  reg.Add({"tarvo_Excel_Report.CBase64", "{CF7BFBBA-7232-4646-ADA8-78EBB426AE07}", "/a/lib.so"});
  reg.Add({"tarvo_Excel_Report.CGZip", "{2F343374-6496-435B-9811-D61B0D389192}", "/a/lib.so"});
  const base::Status saved = reg.Save(file_);
  ASSERT_TRUE(saved) << saved.message();
  // Comparing raw bytes pins the format: the header line, single tabs between fields, LF line ends
  // and entries in the order they were added.
  EXPECT_EQ(ReadFile(file_),
            "# tarvo class registry: ProgID <TAB> CLSID <TAB> library path\n"
            "tarvo_Excel_Report.CBase64\t{CF7BFBBA-7232-4646-ADA8-78EBB426AE07}\t/a/lib.so\n"
            "tarvo_Excel_Report.CGZip\t{2F343374-6496-435B-9811-D61B0D389192}\t/a/lib.so\n");
  auto back = ClassRegistry::Load(file_);
  ASSERT_TRUE(back) << back.status().message();
  EXPECT_EQ(back->entries(), reg.entries());
  // Find takes a ProgID or a braced CLSID and ignores case for both, while the entry it returns
  // keeps the case it was saved with.
  ASSERT_NE(back->Find("TARVO_EXCEL_REPORT.cgzip"), nullptr);
  EXPECT_EQ(back->Find("{2f343374-6496-435b-9811-d61b0d389192}")->prog_id,
            "tarvo_Excel_Report.CGZip");
  EXPECT_TRUE(Strays().empty());
}

TEST_F(RegistryTest, AddReplacesSameProgIdOrClsid) {
  ClassRegistry reg;
  reg.Add({"P.A", "{1}", "/old.so"});
  reg.Add({"P.B", "{2}", "/old.so"});
  reg.Add({"p.a", "{3}", "/new.so"});  // same ProgID
  reg.Add({"P.C", "{2}", "/new.so"});  // same CLSID
  ASSERT_EQ(reg.entries().size(), 2u);
  EXPECT_EQ(reg.Find("P.A")->library, "/new.so");
  // P.B is gone although no later entry used its name, because P.C took over its CLSID.
  EXPECT_EQ(reg.Find("P.B"), nullptr);
  EXPECT_EQ(reg.Find("{2}")->prog_id, "P.C");
  EXPECT_EQ(reg.RemoveLibrary("/new.so"), 2u);
  EXPECT_TRUE(reg.entries().empty());
}

TEST_F(RegistryTest, LinesItDoesNotUnderstandAreKept) {
  fs::create_directories(file_.parent_path());
  // Only the P.A line has all three fields. The P.B line lacks a library, so it is kept as plain
  // text, and kept lines are written before the entries, which moves it above P.A. Carriage
  // returns and the blank line do not survive the rewrite.
  WriteFile(file_, "# old comment\r\nP.A\t{1}\t/a.so\r\nsomething else\n\nP.B\t{2}\n");
  base::Status updated = UpdateRegistry(file_, [](ClassRegistry& r) {
    r.Add({"P.C", "{3}", "/c.so"});
  });
  ASSERT_TRUE(updated) << updated.message();
  const std::string expected =
      "# tarvo class registry: ProgID <TAB> CLSID <TAB> library path\n"
      "# old comment\n"
      "something else\n"
      "P.B\t{2}\n"
      "P.A\t{1}\t/a.so\n"
      "P.C\t{3}\t/c.so\n";
  EXPECT_EQ(ReadFile(file_), expected);
  // A second change neither repeats the header nor loses the comment.
  updated = UpdateRegistry(file_, [](ClassRegistry&) {});
  ASSERT_TRUE(updated) << updated.message();
  EXPECT_EQ(ReadFile(file_), expected);
}

TEST_F(RegistryTest, ARegistryBehindASymbolicLinkIsChangedWhereItPoints) {
  fs::create_directories(file_.parent_path());
  const fs::path real = dir_ / "dotfiles" / "classes";
  fs::create_directories(real.parent_path());
  WriteFile(real, "P.A\t{1}\t/a.so\n");
  // A relative link target is resolved from the folder that holds the link, here cfg, so it leads
  // to dotfiles/classes beside it.
  fs::create_symlink("../dotfiles/classes", file_);
  const base::Status updated = UpdateRegistry(file_, [](ClassRegistry& r) {
    r.Add({"P.B", "{2}", "/b.so"});
  });
  ASSERT_TRUE(updated) << updated.message();
  // Renaming a new file over the link itself would turn it into a plain file and leave the real
  // registry unchanged, so both the link and its target are checked.
  ASSERT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(ReadFile(real),
            "# tarvo class registry: ProgID <TAB> CLSID <TAB> library path\n"
            "P.A\t{1}\t/a.so\n"
            "P.B\t{2}\t/b.so\n");
}

TEST_F(RegistryTest, FailedSaveLeavesTheFileAndNoTemporary) {
  ClassRegistry good;
  good.Add({"P.A", "{1}", "/a.so"});
  const base::Status saved = good.Save(file_);
  ASSERT_TRUE(saved) << saved.message();
  const std::string before = ReadFile(file_);

  ClassRegistry bad;
  // A tab separates the fields, so a path containing one could not be read back as the same entry;
  // saving refuses it before the existing file is touched.
  bad.Add({"P.A", "{1}", "/path\twith tab.so"});
  const base::Status refused = bad.Save(file_);
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.code(), base::StatusCode::kInvalidArgument);
  EXPECT_NE(refused.message().find("tab or line break"), std::string::npos) << refused.message();
  EXPECT_EQ(ReadFile(file_), before);

  // The rename cannot replace a folder: the write fails after the temporary
  // file was made, which must not stay behind.
  const fs::path folder = file_.parent_path() / "sub";
  fs::create_directories(folder / "x");
  const base::Status failed = good.Save(folder);
  EXPECT_FALSE(failed);
  EXPECT_NE(failed.message().find("cannot write class registry"), std::string::npos)
      << failed.message();
  for (const auto& e : fs::directory_iterator(file_.parent_path())) {
    // rfind with position 0 matches only at the start of the name. The folder "sub" has no dot and
    // so does not match, whereas Strays() would have listed it.
    EXPECT_EQ(e.path().filename().string().rfind("sub.", 0), std::string::npos)
        << "stray " << e.path();
  }
}

TEST_F(RegistryTest, UnwritableLocationIsReported) {
  // A plain file stands where the registry's folder would have to be, so creating that folder
  // fails whatever the user's permissions, even for root.
  WriteFile(dir_ / "plainfile", "x");
  const base::Status failed = UpdateRegistry(dir_ / "plainfile" / "classes", [](ClassRegistry&) {});
  EXPECT_FALSE(failed);
  EXPECT_NE(failed.message().find("cannot create folder"), std::string::npos) << failed.message();
}

TEST_F(RegistryTest, ConcurrentUpdatesLoseNothing) {
  // Each update reads, changes and rewrites the whole file; without the lock
  // two writers would drop each other's entries.
  constexpr int kWriters = 4;
  constexpr int kEach = 25;
  std::vector<std::thread> writers;
  // Each thread writes only its own element, and the vector is not resized while they run, so the
  // messages need no lock. They are read after all threads have been joined.
  std::vector<std::string> errors(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        // Writer 2 in round 7 adds P.2_7 with {2_7}. Every pair must be unique, because Add
        // replaces a matching entry and a repeat would lower the final count.
        const std::string id = std::to_string(w) + "_" + std::to_string(i);
        const base::Status updated = UpdateRegistry(file_, [&](ClassRegistry& r) {
          r.Add({"P." + id, "{" + id + "}", "/l.so"});
        });
        if (!updated) {
          errors[w] = updated.message();
          return;
        }
      }
    });
  }
  for (auto& t : writers) t.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  auto reg = ClassRegistry::Load(file_);
  ASSERT_TRUE(reg) << reg.status().message();
  // Four writers with 25 updates each must leave 100 entries; a smaller number means that one
  // update overwrote another.
  EXPECT_EQ(reg->entries().size(), static_cast<std::size_t>(kWriters * kEach));
  EXPECT_TRUE(Strays().empty());
}

// An empty class is enough here, since the test looks only at the names, identifiers and library
// path that are registered.
struct Nothing {};

TEST_F(RegistryTest, RegisterAndUnregisterAClassList) {
  auto a = ClassBuilder<Nothing>({"A", "tarvo_Test.A", "{A}", "_A", "{IA}"}).Build();
  auto b = ClassBuilder<Nothing>({"B", "tarvo_Test.B", "{B}", "_B", "{IB}"}).Build();
  // The array holds plain pointers; a and b keep the factories alive while they are registered.
  const ClassFactory* const classes[] = {a.get(), b.get()};
  // Registered under its real path, so a link to the library finds the same file.
  WriteFile(dir_ / "lib.so", "");
  fs::create_symlink(dir_ / "lib.so", dir_ / "link.so");
  const base::Status registered = RegisterClasses(classes, dir_ / "link.so", file_);
  ASSERT_TRUE(registered) << registered.message();
  // An entry of a different library is added so that unregistering can be seen to leave it alone.
  ASSERT_TRUE(UpdateRegistry(file_, [](ClassRegistry& r) {
    r.Add({"Other.X", "{X}", "/other.so"});
  }));

  auto reg = ClassRegistry::Load(file_);
  ASSERT_TRUE(reg);
  ASSERT_EQ(reg->entries().size(), 3u);
  // The temporary folder's own path may contain links too, so the expected path is resolved in
  // full and not built from dir_.
  const std::string real = fs::canonical(dir_ / "lib.so").string();
  EXPECT_EQ(*reg->Find("tarvo_Test.A"), (RegistryEntry{"tarvo_Test.A", "{A}", real}));
  EXPECT_EQ(*reg->Find("{B}"), (RegistryEntry{"tarvo_Test.B", "{B}", real}));

  // Registered through the link but removed by the real path: this works only if both calls
  // resolve the path the same way before comparing.
  const base::Status unregistered = UnregisterLibrary(dir_ / "lib.so", file_);
  ASSERT_TRUE(unregistered) << unregistered.message();
  reg = ClassRegistry::Load(file_);
  ASSERT_TRUE(reg);
  ASSERT_EQ(reg->entries().size(), 1u);
  EXPECT_EQ(reg->entries()[0].prog_id, "Other.X");
  EXPECT_TRUE(Strays().empty());
}

}  // namespace
}  // namespace tarvo::automation
