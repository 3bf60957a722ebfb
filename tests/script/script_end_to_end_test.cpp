// End-to-end runs of the built tarvo_script: it registers the built component
// library into a temporary registry file and calls the codec classes through
// it, as any automation client would.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs the real program as a child process for each step and compares its exit status, output and
// error text. The fixture gives every test its own directory, which holds the registry and the
// files that stand for the three standard streams. A test that needs the classes registers them
// first, because it starts without a registry file. Status 0 covers scripts whose calls failed
// with a printed "!" line, 2 means a script or command line that was refused, and 1 a file or
// library that could not be used.
extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Outcome {
  // Stays -1 when the program could not be started, and is also -1 when a signal ended it.
  int status = -1;
  std::string out;
  std::string err;
};

// Reads the bytes unchanged. A file that does not exist gives an empty string, so a check that
// text is absent also passes without a file.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ScriptRun : public ::testing::Test {
 protected:
  ScriptRun() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string and not a
    // literal.
    std::string tmpl = (fs::temp_directory_path() / "tarvo_script_XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
    // The directory "config" is not made here, so registering has to create it as well as the
    // file.
    registry_ = dir_ / "config" / "classes";
    // Registry entries hold the resolved path, while the program's messages repeat the path as it
    // was given. Tests compare entries with this one.
    library_ = fs::canonical(TARVO_COMPONENT_LIBRARY).string();
  }
  ~ScriptRun() override { fs::remove_all(dir_); }

  // Runs tarvo_script with `args`, `input` on standard input and the
  // temporary registry.
  Outcome Script(std::vector<std::string> args, const std::string& input = "") {
    // The unnamed stream is destroyed at the end of this statement, so the input is flushed and
    // closed before the child opens it.
    std::ofstream(dir_ / "stdin", std::ios::binary) << input;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, (dir_ / "stdin").c_str(), O_RDONLY, 0);
    // Output goes to files and not pipes, so the child cannot block on a full pipe while the
    // parent waits. O_TRUNC clears what an earlier run in the same test left.
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
      // An inherited registry setting is left out, so that the one added below is the only entry
      // of that name.
      if (std::string(*e).rfind("TARVO_CLASS_REGISTRY=", 0) != 0) env_strings.push_back(*e);
    }
    env_strings.push_back("TARVO_CLASS_REGISTRY=" + registry_.string());
    // Points into env_strings, so it is filled only after that vector is complete; a later
    // push_back could move the strings. The null pointer marks the end of the array.
    std::vector<char*> env;
    for (auto& s : env_strings) env.push_back(s.data());
    env.push_back(nullptr);
    // By convention the first argument is the program itself. args is a copy, so the caller's list
    // does not change.
    args.insert(args.begin(), TARVO_SCRIPT_PROGRAM);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    Outcome run;
    pid_t pid = 0;
    // posix_spawn returns its error number directly, with 0 for success.
    const int rc =
        posix_spawn(&pid, TARVO_SCRIPT_PROGRAM, &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(rc, 0) << "cannot start " << TARVO_SCRIPT_PROGRAM;
    // Must leave before waitpid: pid would not name a child, and a pid of 0 means any child of the
    // process group.
    if (rc != 0) return run;
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.out = ReadFile(dir_ / "stdout");
    run.err = ReadFile(dir_ / "stderr");
    return run;
  }

  // Run at the start of tests that need the classes. Also checks the printed message, which names
  // the library as given and the registry file.
  void Register() {
    const Outcome r = Script({"--register", TARVO_COMPONENT_LIBRARY});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "registered " + std::string(TARVO_COMPONENT_LIBRARY) + " in " +
                         registry_.string() + "\n");
  }

  fs::path dir_;
  fs::path registry_;
  std::string library_;
};

TEST_F(ScriptRun, RegisterWritesEveryClassOfTheLibrary) {
  Register();
  const std::string reg = ReadFile(registry_);
  // An entry is the class name, the class id and the library path, separated by tabs and ended by
  // LF.
  for (const char* line : {"tarvo_Excel_Report.CBase64\t{CF7BFBBA-7232-4646-ADA8-78EBB426AE07}\t",
                           "tarvo_Excel_Report.CGZip\t{2F343374-6496-435B-9811-D61B0D389192}\t"}) {
    EXPECT_NE(reg.find(std::string(line) + library_ + "\n"), std::string::npos) << reg;
  }
  // Registering again replaces the entries instead of adding more.
  Register();
  // Compares the whole file, so a changed order or a doubled entry would fail too.
  EXPECT_EQ(ReadFile(registry_), reg);
}

TEST_F(ScriptRun, CallsBothCodecClassesThroughTheRegistry) {
  Register();
  // The second object is created by its class id, in lower case, and compressedsize is read in
  // lower case as well: neither lookup depends on letter case.
  const Outcome r = Script({}, R"(# the example
new b tarvo_Excel_Report.CBase64
call b DecodeBase64Byte "QUJD"
call b DecodeBase64String "QUJD"
call b DecodeBase64StringUnicode "QQBCAA=="
call b EncodeBase64Byte 0x
call b DecodeBase64Byte "QU JD"

new z {2f343374-6496-435b-9811-d61b0d389192}
get z CompressedSize
call z CompressData 0x6161616161616161616161616161616161616161
get z OriginalSize
call z DecompressData 0x789C4B4CC404004FA60795 "20"
get z OriginalSize
call z DecompressData 0x789C4B4CC404004FA60795 0
call z DecompressData 0x01020304 20
put z CompressedSize "7"
get z compressedsize
call z CompressString "line\r\n"
get z CompressedSize
release z
release b
)");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // A call prints its result after "=" and then its arguments as "&1", "&2" with their values
  // after the call; new, put and release print nothing. CompressData turns the 20 bytes into 11
  // and replaces its argument. The size passed as "20" is accepted and stays text. With size 0 the
  // same data gives -5 and only 12 bytes, and input that is not compressed data gives -3 and an
  // empty array.
  EXPECT_EQ(r.out,
            "= 0x414243\n"
            "&1 = \"QUJD\"\n"
            "= \"ABC\"\n"
            "&1 = \"QUJD\"\n"
            "= \"AB\"\n"
            "&1 = \"QQBCAA==\"\n"
            "= \"\"\n"
            "&1 = 0x\n"
            "= 0x\n"
            "&1 = \"QU JD\"\n"
            "= 0\n"
            "= 0\n"
            "&1 = 0x789C4B4CC404004FA60795\n"
            "= 20\n"
            "= 0\n"
            "&1 = 0x6161616161616161616161616161616161616161\n"
            "&2 = \"20\"\n"
            "= 0\n"
            "= -5\n"
            "&1 = 0x616161616161616161616161\n"
            "&2 = 0\n"
            "= -3\n"
            "&1 = 0x\n"
            "&2 = 20\n"
            "= 7\n"
            "= 0\n"
            // 78 9C CB C9 CC 4B E5 E5 02 00 07 A6 01 C0, one character per byte
            "&1 = \"x\\u{009C}\\u{00CB}\\u{00C9}\\u{00CC}K\\u{00E5}\\u{00E5}\\u{0002}\\u{0000}"
            "\\u{0007}\\u{00A6}\\u{0001}\\u{00C0}\"\n"
            "= 14\n");
}

TEST_F(ScriptRun, MembersListTheInterfaceInOrder) {
  Register();
  const Outcome r =
      Script({}, "members tarvo_Excel_Report.CBase64\nmembers tarvo_Excel_Report.CGZip\n");
  EXPECT_EQ(r.status, 0) << r.err;
  // Numbers start again at 1 for each class, and the get and put of one property share a number.
  // The order is part of the check.
  EXPECT_EQ(r.out,
            "DecodeBase64String method 1 (str2Decode: ref text) -> text\n"
            "DecodeBase64StringUnicode method 2 (str2Decode: ref text) -> text\n"
            "DecodeBase64Byte method 3 (str2Decode: ref text) -> bytes\n"
            "EncodeBase64Byte method 4 (sValue: ref bytes) -> text\n"
            "CompressData method 1 (TheData: ref bytes) -> i4\n"
            "CompressString method 2 (TheString: ref text) -> i4\n"
            "CompressStringToByte method 3 (TheString: text, TheData: ref bytes) -> i4\n"
            "DecompressData method 4 (TheData: ref bytes, OrigSize: ref i4) -> i4\n"
            "DecompressString method 5 (TheString: ref text, OrigSize: ref i4) -> i4\n"
            "CompressedSize get 6 () -> i4\n"
            "CompressedSize put 6 (value: i4)\n"
            "OriginalSize get 7 () -> i4\n"
            "OriginalSize put 7 (value: i4)\n");
}

TEST_F(ScriptRun, MemberErrorsPrintAndTheScriptGoesOn) {
  Register();
  const std::string script_file = (dir_ / "errors.txt").string();
  std::ofstream(script_file) << "new z tarvo_Excel_Report.CGZip\n"
                                "call z Nope\n"
                                "call z CompressData\n"
                                "put z OriginalSize \"many\"\n"
                                "put z OriginalSize 3000000000x\n";
  // The last line cannot be parsed: status 2, naming the line, after the
  // errors of the lines before it were printed.
  const Outcome r = Script({script_file});
  EXPECT_EQ(r.status, 2);
  // Member errors go to standard output among the results, with their number first; the parse
  // error goes to standard error.
  EXPECT_EQ(r.out,
            "! -2147352570 tarvo_Excel_Report.CGZip: Unknown name: CGZip has no member 'Nope'\n"
            "! -2147352562 tarvo_Excel_Report.CGZip: Invalid number of parameters: CompressData "
            "takes 1, got 0\n"
            "! -2147352571 tarvo_Excel_Report.CGZip: Type mismatch: cannot convert text to i4 "
            "(argument 1, value, of OriginalSize)\n");
  // A script read from a file is named by its path, followed by the line number counted from 1.
  EXPECT_EQ(r.err, "tarvo_script: " + script_file + ":5: not a value: '3000000000x'\n");
}

TEST_F(ScriptRun, UnknownObjectNameStopsWithStatusTwo) {
  Register();
  // The script starts with a UTF-8 byte order mark, which is skipped.
  const Outcome r = Script({},
                           "\xEF\xBB\xBFnew b tarvo_Excel_Report.CBase64\nrelease b\n"
                           "call b DecodeBase64Byte \"QUJD\"\ncall b DecodeBase64Byte \"QUJD\"\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "tarvo_script: <stdin>:3: unknown object name 'b'\n");
}

TEST_F(ScriptRun, UnregisteredClassesCannotBeCreated) {
  Register();
  const Outcome un = Script({"--unregister", TARVO_COMPONENT_LIBRARY});
  ASSERT_EQ(un.status, 0) << un.err;
  EXPECT_EQ(ReadFile(registry_).find("CBase64"), std::string::npos);
  const Outcome r = Script({}, "new b tarvo_Excel_Report.CBase64\n");
  // A class that cannot be created is printed like a member error and does not change the exit
  // status.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "! -2147221164 tarvo_script: Class not registered: tarvo_Excel_Report.CBase64 "
            "(registry " +
                registry_.string() + ")\n");
}

TEST_F(ScriptRun, RegistryEntryForAMissingLibraryIsAnError) {
  // The registry is written by hand here, so its directory has to be made first.
  fs::create_directories(registry_.parent_path());
  // The file does not exist, and fs::canonical would throw for it; weakly_canonical resolves the
  // part of the path that does.
  const std::string gone = fs::weakly_canonical(dir_ / "gone.so").string();
  // Two entries with different libraries, so that removing one can be told from clearing the file.
  std::ofstream(registry_) << "tarvo_Excel_Report.CBase64\t{X}\t" << gone << "\n"
                           << "Other.Class\t{Y}\t/elsewhere/lib.so\n";
  const Outcome r = Script({}, "new b tarvo_Excel_Report.CBase64\n");
  EXPECT_EQ(r.status, 0);
  // Only the start is compared, because the text after the path gives the reason for the failed
  // load.
  EXPECT_EQ(r.out.rfind("! -2147221000 tarvo_script: cannot load " + gone, 0), 0u) << r.out;

  // The missing library cannot unregister itself; its entries go all the same,
  // the others stay.
  const Outcome un = Script({"--unregister", gone});
  EXPECT_EQ(un.status, 0) << un.err;
  EXPECT_EQ(un.out, "unregistered " + gone + " in " + registry_.string() + "\n");
  EXPECT_NE(un.err.find("removing its entries from the registry"), std::string::npos) << un.err;
  const std::string reg = ReadFile(registry_);
  EXPECT_EQ(reg.find("gone.so"), std::string::npos) << reg;
  EXPECT_NE(reg.find("Other.Class\t{Y}\t/elsewhere/lib.so\n"), std::string::npos) << reg;
}

TEST_F(ScriptRun, OptionsAndHelp) {
  Outcome r = Script({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("--register LIBRARY"), std::string::npos);
  // Command lines that are refused: the reason, the usage, exit 2.
  const struct {
    std::vector<std::string> args;
    const char* reason;
  } refused[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--register"}, "--register needs a LIBRARY"},
      {{"a.txt", "b.txt"}, "only one SCRIPT may be given"},
  };
  // The reason must open the error text and be followed by an empty line; the usage is looked for
  // after that.
  for (const auto& c : refused) {
    r = Script(c.args);
    EXPECT_EQ(r.status, 2) << c.reason;
    EXPECT_EQ(r.err.rfind(std::string("tarvo_script: ") + c.reason + "\n\n", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("--register LIBRARY"), std::string::npos) << r.err;
  }
  r = Script({(dir_ / "missing.txt").string()});
  EXPECT_EQ(r.status, 1);
  r = Script({dir_.string()});  // opens, but cannot be read
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tarvo_script: " + dir_.string() + ": read error after line 0\n");
  r = Script({"--register", (dir_ / "missing.so").string()});
  EXPECT_EQ(r.status, 1);
  // Nothing was registered earlier in this test, so the file would exist only if the failed
  // attempt had made it.
  EXPECT_FALSE(fs::exists(registry_));
}

}  // namespace
