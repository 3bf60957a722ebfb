// settings, get and set: the installation's settings table without a display.
// Values go through the component's store, so protected codes (MAIL_PASSWORD,
// SERVICE_PASSWORD) are sealed exactly as the settings dialog seals them, and
// their values are never shown.
#include "arguments.h"
#include "command.h"
#include "installation.h"
#include "secret_input.h"
#include "store/database.h"
#include "store/secret_box.h"
#include "store/settings.h"
#include "store/sql_text.h"
#include "sync/socket_settings.h"
#include "base/process_state.h"

#include <algorithm>
#include <iostream>
#include <strings.h>

namespace tarvo::admin {
namespace {

// A fixed length, so the output does not tell how long the password is.
constexpr char kHidden[] = "********";

// The stored text of a code before it is opened, or nullopt when the code has
// no row or a null value.
std::optional<std::string> StoredText(const std::string& code) {
  auto rows = store::QueryRows("select Setting_Value from Excel_Settings where Setting_Code = '" +
                               store::DoubleQuotes(code) + "'");
  // Three cases fall together here: the query failed, there is no row, or the value is null.
  if (!rows || rows->rows.empty() || !rows->rows.front().front()) return std::nullopt;
  return *rows->rows.front().front();
}

// What `settings` and `get` show for a code.
std::string Shown(const std::string& code) {
  // For a protected code only the state is shown. Nothing stored gives an empty text, so an unset
  // password can be told from a set one. A sealed value that reads back as empty could not be
  // opened, and that is added to the mask. A value stored unsealed under a protected code is
  // masked as well.
  if (!store::IsProtectedSetting(code)) return store::fRead_Setting(code);
  const auto stored = StoredText(code);
  if (!stored || stored->empty()) return "";
  if (store::IsProtectedValue(*stored) && store::fRead_Setting(code).empty()) {
    return std::string(kHidden) + " (cannot be opened with this user's key)";
  }
  return kHidden;
}

// Keeps each setting on one line of the listing: "a\nb" becomes "a b".
std::string OneLine(std::string s) {
  for (char& c : s) {
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there,
    // count as below 0x20 and be blanked.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return s;
}

int RunSettings(const std::vector<std::string>& args) {
  const auto parsed = ParseArguments(args, {}, {});
  if (!parsed) return Usage(kSettingsCommand, parsed.status().message());
  if (parsed->positional.size() != 1) return Usage(kSettingsCommand, "one DIR is needed");
  const auto dir = FindAndOpenInstallation(parsed->positional[0]);
  if (!dir) return Fail(dir.status().message());
  auto codes = KnownCodes(*dir);
  if (!codes) return Fail(codes.status().message());
  if (!store::fOpen_DB()) return Fail("the working database " + store::WorkingDbPath() +
                                      " cannot be opened (see the log in " + dir->string() +
                                      "/log)");
  // Codes stored without being known are listed after the known ones.
  if (auto rows = store::QueryRows("select Setting_Code from Excel_Settings order by Setting_Code")) {
    // The search runs over the growing list, so a code stored in two rows is added once. Rows with
    // a null code are skipped, and if the query fails the known codes are still listed.
    for (const auto& row : rows->rows) {
      if (row.front() && !FindKnownCode(*codes, *row.front())) codes->push_back(*row.front());
    }
  }
  std::size_t width = 0;
  for (const std::string& c : *codes) width = std::max(width, c.size());
  for (const std::string& c : *codes) {
    // width is the longest code, so the count of blanks cannot go below 2. With a longest code of
    // 18 characters, one of 9 gets 18 + 2 - 9 = 11 blanks.
    std::cout << c << std::string(width + 2 - c.size(), ' ') << OneLine(Shown(c)) << '\n';
  }
  return kExitOk;
}

int RunGet(const std::vector<std::string>& args) {
  const auto parsed = ParseArguments(args, {}, {});
  if (!parsed) return Usage(kGetCommand, parsed.status().message());
  if (parsed->positional.size() != 2) return Usage(kGetCommand, "DIR and CODE are needed");
  const auto dir = FindAndOpenInstallation(parsed->positional[0]);
  if (!dir) return Fail(dir.status().message());
  const std::string& code = parsed->positional[1];
  const auto known = KnownCodes(*dir);
  if (!known) return Fail(known.status().message());
  if (!store::fOpen_DB()) return Fail("the working database " + store::WorkingDbPath() +
                                      " cannot be opened");
  // A code that is not known but has a stored value, as `set --force` can leave, may still be
  // read.
  if (!FindKnownCode(*known, code) && !StoredText(code)) {
    return Fail(code + " is not a known settings code (tarvo_admin settings DIR lists them)");
  }
  // The note goes to standard error, so standard output carries the mask alone and scripts read
  // one thing.
  if (store::IsProtectedSetting(code) && StoredText(code).value_or("") != "") {
    std::cerr << "tarvo_admin: " << code << " is stored protected; its value is not shown\n";
  }
  // Unlike the listing, the value is printed without OneLine, so line breaks in it are kept.
  std::cout << Shown(code) << '\n';
  return kExitOk;
}

int RunSet(const std::vector<std::string>& args) {
  // --force is the one option; it matters only for a code that is not in the known list.
  const auto parsed = ParseArguments(args, {}, {"--force"});
  if (!parsed) return Usage(kSetCommand, parsed.status().message());
  const auto& pos = parsed->positional;
  if (pos.size() != 2 && pos.size() != 3) return Usage(kSetCommand, "DIR and CODE are needed");
  const auto dir = FindAndOpenInstallation(pos[0]);
  if (!dir) return Fail(dir.status().message());
  const auto known = KnownCodes(*dir);
  if (!known) return Fail(known.status().message());
  std::string code = pos[1];
  if (const auto spelled = FindKnownCode(*known, code)) {
    // From here on the spelling of the known list is used, so the protection test, the store and
    // the messages all work with the same code.
    code = *spelled;
  } else if (!parsed->Has("--force")) {
    return Fail(code + " is not a known settings code; nothing is stored (tarvo_admin settings "
                       "DIR lists the known codes; --force stores it anyway)");
  } else {
    std::cerr << "tarvo_admin: warning: " << code
              << " is not a known settings code; it is stored because of --force\n";
  }
  // Decided after the spelling is settled; it governs the warning, the hidden prompt and the
  // closing message.
  const bool secret = store::IsProtectedSetting(code);
  std::string value;
  if (pos.size() == 3) {
    value = pos[2];
    if (secret) {
      std::cerr << "tarvo_admin: warning: the value of " << code
                << " was given on the command line, where other users of this machine may see "
                   "it; leave VALUE out to read it from standard input\n";
    }
  } else {
    // An empty prompt makes ReadValue show its own "Value: ". Only a protected code is read
    // without echo.
    base::Result<std::string> read =
        ReadValue(std::cin, secret ? "Value of " + code + ": " : "", secret);
    if (!read) return Fail(read.status().message());
    value = std::move(*read);
  }
  // The arguments are checked and the value is read before this point, so a rejected command or a
  // failed read stores nothing.
  if (!store::fOpen_DB()) return Fail("the working database " + store::WorkingDbPath() +
                                      " cannot be opened");
  if (!store::fSave_Setting(code, value)) {
    return Fail(code + " is not stored (see the log in " + dir->string() + "/log)");
  }
  // The services hold the socket settings too; the settings dialog publishes
  // them at every save.
  if (::strcasecmp(code.c_str(), "MAIL_SOCKET_SERVER") == 0 ||
      ::strcasecmp(code.c_str(), "MAIL_SOCKET_PORT") == 0) {
    // Both settings are read back from the store, though only one was changed, so that the pair
    // handed on is the one now stored.
    base::ProcessState& state = base::State();
    state.gs_Socket_Server = store::fRead_Setting("MAIL_SOCKET_SERVER");
    state.gs_Socket_Port = store::fRead_Setting("MAIL_SOCKET_PORT");
    sync::fSave_Socket_Setting();
  }
  // Goes to standard error like the warnings; `set` writes nothing to standard output.
  std::cerr << "tarvo_admin: " << code << " stored" << (secret ? " protected" : "") << '\n';
  return kExitOk;
}

}  // namespace

// The entries that the table in main.cpp points to. main compares the first field with the word
// typed, Usage and the help text print the synopsis, and run receives the arguments after the
// command's name.
const Command kSettingsCommand{"settings", "settings DIR",
                               "lists every settings code and its value (passwords as ********)",
                               RunSettings};
const Command kGetCommand{"get", "get DIR CODE", "prints the value of one settings code", RunGet};
const Command kSetCommand{
    "set", "set DIR CODE [VALUE] [--force]",
    "stores one settings value (read from standard input when VALUE is left out)", RunSet};

}  // namespace tarvo::admin
