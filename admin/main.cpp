// tarvo_admin: administration of an installation without a display.
//
//   tarvo_admin COMMAND ARGUMENTS...
//
// Exit status: 0 when the command did its work (for check: every check
// passed); 1 when it could not, or a check failed; 2 for a bad command line.
#include "command.h"
#include "base/process_state.h"
#include "store/database.h"

#include <curl/curl.h>
#include <sodium.h>

#include <csignal>
#include <cstring>
#include <iostream>

namespace tarvo::admin {
namespace {

// Every subcommand, in the order the usage text shows them.
const Command* const kCommands[] = {
    &kInitCommand,
    &kSettingsCommand,
    &kGetCommand,
    &kSetCommand,
    &kEndpointsCommand,
    &kCheckCommand,
    &kAutostartCommand,
    &kEnqueueCommand,
};

void PrintUsage(std::ostream& out) {
  out << "usage: tarvo_admin COMMAND ...\n\n"
         "Administration of an installation (an instance folder DIR) without a display.\n\n";
  for (const Command* c : kCommands) {
    out << "  tarvo_admin " << c->synopsis << "\n      " << c->summary << '\n';
  }
  out << "\nRun as root, every command on DIR acts as the user that owns DIR.\n"
         "Exit status: 0 done (check: everything passed), 1 failed, 2 bad command line.\n";
}

}  // namespace

int Fail(const std::string& message) {
  std::cerr << "tarvo_admin: " << message << std::endl;
  return kExitFailed;
}

int Usage(const Command& command, const std::string& message) {
  std::cerr << "tarvo_admin: " << command.name << ": " << message
            << "\nusage: tarvo_admin " << command.synopsis << std::endl;
  return kExitUsage;
}

}  // namespace tarvo::admin

int main(int argc, char** argv) {
  using namespace tarvo::admin;
  if (argc < 2) {
    PrintUsage(std::cerr);
    return kExitUsage;
  }
  const std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    PrintUsage(std::cout);
    return kExitOk;
  }
  std::signal(SIGPIPE, SIG_IGN);
  if (sodium_init() < 0) return Fail("libsodium cannot start");
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Fail("libcurl cannot start");
  for (const Command* c : kCommands) {
    if (name == c->name) {
      const int status = c->run(std::vector<std::string>(argv + 2, argv + argc));
      // Closed before exit: the store's own statics end before the process
      // state would release the connection.
      tarvo::store::CloseDB();
      tarvo::base::ResetState();
      curl_global_cleanup();
      return status;
    }
  }
  std::cerr << "tarvo_admin: unknown command '" << name << "'\n";
  PrintUsage(std::cerr);
  return kExitUsage;
}
