// tarvo_script: a command-line automation client. It finds classes through the
// class registry, loads their library with dlopen and calls members through the
// library's C entry points, one statement a line.
#include "automation/registry.h"
#include "base/status.h"
#include "interpreter.h"
#include "loader/component.h"
#include "value.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Turns the command line into registrations and an optional script, then carries them out.
// ParseOptions only collects; main then runs Register for each registration in the order given,
// and only when all succeed does it start the Interpreter on a file or standard input. The
// interpreter gets just the registry path, so it finds newly registered classes through the
// registry and not through the loader Register used. Result lines go to standard output, while the
// program's own messages go to standard error. The usage text is printed for help and also after a
// command-line error.
constexpr char kUsage[] =
    "usage: tarvo_script [--register LIBRARY] [--unregister LIBRARY] [SCRIPT]\n"
    "       tarvo_script --help\n"
    "\n"
    "Runs the statements of SCRIPT (standard input when no SCRIPT is given and\n"
    "nothing is registered), one a line; blank lines and lines starting with '#'\n"
    "are skipped:\n"
    "  new NAME CLASS            create an object of CLASS (ProgID or CLSID)\n"
    "  call NAME MEMBER ARG...   call a method; prints '= RESULT' and '&K = VALUE'\n"
    "                            for every by-reference argument K\n"
    "  get NAME PROPERTY         prints '= VALUE'\n"
    "  put NAME PROPERTY VALUE   writes a property\n"
    "  release NAME              releases the object\n"
    "  members CLASS             lists the members: name, kind, id, signature\n"
    "Values: \"text\" (escapes \\\\ \\\" \\r \\n \\t \\u{HHHH}), -12, true, false,\n"
    "empty, 0x414243 (bytes). An error raised by a call prints\n"
    "'! NUMBER SOURCE: DESCRIPTION' and the script goes on.\n"
    "\n"
    "--register LIBRARY    writes the classes of LIBRARY to the class registry\n"
    "--unregister LIBRARY  removes the classes of LIBRARY from it (directly from\n"
    "                      the registry when LIBRARY cannot be loaded any more)\n"
    "The registry is $TARVO_CLASS_REGISTRY, else $XDG_CONFIG_HOME/tarvo/classes,\n"
    "else ~/.config/tarvo/classes.\n"
    "\n"
    "Exit status: 0 when every statement ran (member errors included), 1 when a\n"
    "file cannot be read or a registration fails, 2 for a statement that cannot\n"
    "be parsed or names an unknown object.\n";

struct Options {
  // A vector keeps the command-line order, so unregistering a library and registering it again
  // works as written.
  std::vector<std::pair<bool, std::string>> registrations;  // (register?, library)
  std::string script;
  bool help = false;
};

// The command line; an invalid-argument failure saying what is wrong with it.
tarvo::base::Result<Options> ParseOptions(int argc, char** argv) {
  using tarvo::base::Status;
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--register" || a == "--unregister") {
      // The argument after the option is taken as the library whatever it looks like, and ++i
      // below skips it. For "--register a.so s.txt", i moves from 1 to 2 for "a.so", and the loop
      // goes on at 3 with "s.txt" as the script.
      if (i + 1 >= argc) return Status::InvalidArgument(a + " needs a LIBRARY");
      o.registrations.emplace_back(a == "--register", argv[++i]);
    } else if (!a.empty() && a[0] == '-' && a != "-") {
      // A lone "-" does not get here; it falls through and becomes the script name, which main
      // reads as standard input.
      return Status::InvalidArgument("unknown option " + a);
    } else if (o.script.empty()) {
      o.script = a;
    } else {
      // Reached when a script name is already set, so "a.txt b.txt" is refused instead of running
      // only one of them.
      return Status::InvalidArgument("only one SCRIPT may be given");
    }
  }
  return o;
}

// Loads LIBRARY and asks it to (un)register its classes.
bool Register(bool add, const std::string& library) {
  // Local to this call: the entry points are used only inside this function, and the interpreter
  // has a loader of its own.
  tarvo::loader::ComponentLoader loader;
  const auto loaded = loader.Load(library);
  std::string error = loaded.status().message();
  // From here on a null api stands for a failed load. When adding, that is an error; when
  // removing, there is still the direct way through the registry.
  const tarvo::loader::ComponentApi* api = loaded ? *loaded : nullptr;
  if (api == nullptr && !add) {
    // A library that was deleted or broken can no longer unregister itself;
    // its entries are removed from the registry directly.
    std::cerr << "tarvo_script: " << error << "; removing its entries from the registry\n";
    const auto registry = tarvo::automation::RegistryPath();
    if (const auto removed = tarvo::automation::UnregisterLibrary(library, registry); !removed) {
      std::cerr << "tarvo_script: " << removed.message() << '\n';
      return false;
    }
    std::cout << "unregistered " << library << " in " << registry.string() << '\n';
    return true;
  }
  if (api == nullptr) {
    std::cerr << "tarvo_script: " << error << '\n';
    return false;
  }
  tarvo_error* e = nullptr;
  // A non-zero status means failure, and the library may then describe it through e.
  const auto status = add ? api->tarvo_register_server(&e) : api->tarvo_unregister_server(&e);
  if (status != 0) {
    // e can still be null after a failure, so empty texts stand in for its source and description.
    std::cerr << "! " << status << ' ' << (e ? api->tarvo_error_source(e) : "") << ": "
              << tarvo::script::EscapeText(e ? api->tarvo_error_description(e) : "", false) << '\n';
    api->tarvo_error_free(e);
    return false;
  }
  std::cout << (add ? "registered " : "unregistered ") << library << " in "
            << tarvo::automation::RegistryPath().string() << '\n';
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const tarvo::base::Result<Options> parsed = ParseOptions(argc, argv);
  if (!parsed) {
    std::cerr << "tarvo_script: " << parsed.status().message() << "\n\n" << kUsage;
    // A bad command line shares exit status 2 with a bad script.
    return tarvo::script::kExitBadScript;
  }
  const Options& options = *parsed;
  // Help is checked before any registration, so "--register a.so --help" changes nothing.
  if (options.help) {
    std::cout << kUsage;
    return tarvo::script::kExitOk;
  }
  for (const auto& [add, library] : options.registrations) {
    // Stops at the first failure. Registrations already done are not rolled back, and the script
    // does not run.
    if (!Register(add, library)) return tarvo::script::kExitFailure;
  }
  // With registrations and no script the work is done; reading standard input here would leave the
  // program waiting. Giving "-" explicitly still runs standard input after registering.
  if (options.script.empty() && !options.registrations.empty()) return tarvo::script::kExitOk;

  tarvo::script::Interpreter interpreter(std::cout, std::cerr, tarvo::automation::RegistryPath());
  if (options.script.empty() || options.script == "-") {
    return interpreter.Run(std::cin, "<stdin>");
  }
  std::ifstream in(options.script);
  // Catches only a file that cannot be opened. An error while reading it is found by Run, which
  // returns the same exit status.
  if (!in) {
    std::cerr << "tarvo_script: cannot read " << options.script << '\n';
    return tarvo::script::kExitFailure;
  }
  return interpreter.Run(in, options.script);
}
