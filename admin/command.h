// The subcommands of tarvo_admin. Each subcommand lives in its own file and
// defines one Command; main.cpp lists them in kCommands. A new subcommand is a
// new file, one line in that list and one in CMakeLists.txt.
#pragma once

#include <string>
#include <vector>

namespace tarvo::admin {

// Exit statuses of every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the work could not be done, or a check failed
inline constexpr int kExitUsage = 2;   // a bad command line

struct Command {
  const char* name;      // "init"
  const char* synopsis;  // "init DIR [--user USER] [--prefix PREFIX]"
  const char* summary;   // one line for the usage text
  // Runs the subcommand with the arguments after its name; returns the exit
  // status. Output goes to standard output, messages to standard error.
  int (*run)(const std::vector<std::string>& args);
};

extern const Command kInitCommand;
extern const Command kSettingsCommand;
extern const Command kGetCommand;
extern const Command kSetCommand;
extern const Command kEndpointsCommand;
extern const Command kCheckCommand;
extern const Command kAutostartCommand;
extern const Command kEnqueueCommand;

// Writes "tarvo_admin: <message>" to standard error and returns kExitFailed.
int Fail(const std::string& message);

// Writes "tarvo_admin: <message>" and the command's synopsis to standard error
// and returns kExitUsage.
int Usage(const Command& command, const std::string& message);

}  // namespace tarvo::admin
