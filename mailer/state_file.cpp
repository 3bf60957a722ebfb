// Reading and atomically replacing the state file.
#include "state_file.h"

#include "atomic_file.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <vector>

namespace tarvo::mailer {
namespace {

constexpr char kHeader[] =
    "# tarvo_excel_mail state: endpoint PK_NO\tWSDL\tlast PK_NO\tretry PK_NO\tattempts\n";

// Empty fields are kept, since last and retry may be empty: "7\tu\t\t\t0" gives five fields. At
// the last field tab is npos, and substr stops at the end of the line.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

}  // namespace

// Only a missing file counts as an empty state. A malformed line fails the whole load, because an
// endpoint that quietly lost its entry would start from the beginning of its queue.
std::optional<StateFile> StateFile::Load(const std::filesystem::path& path, std::string* error) {
  StateFile state(path);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (errno == ENOENT || !std::filesystem::exists(path)) return state;
    *error = "the state file " + path.string() + " cannot be read: " + std::strerror(errno);
    return std::nullopt;
  }
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const std::vector<std::string> f = SplitTabs(line);
    int attempts = 0;
    // from_chars reports a number too large for an int as an error, so overflow counts as damage.
    const bool ok =
        f.size() == 5 && !f[0].empty() &&
        std::from_chars(f[4].data(), f[4].data() + f[4].size(), attempts).ec == std::errc{} &&
        attempts >= 0;
    if (!ok) {
      *error = "the state file " + path.string() + " is damaged at line " + std::to_string(number) +
               " (remove the line or the file to start again)";
      return std::nullopt;
    }
    state.states_[{f[0], f[1]}] = EndpointState{f[2], f[3], attempts};
  }
  // getline ends the loop on a read error just as at the end of the file, so the two are told
  // apart here.
  if (in.bad()) {
    *error = "the state file " + path.string() + " cannot be read";
    return std::nullopt;
  }
  return state;
}

EndpointState StateFile::Get(const Endpoint& endpoint) const {
  const auto it = states_.find({endpoint.pk_no, endpoint.wsdl});
  return it == states_.end() ? EndpointState{} : it->second;
}

// The map is keyed by PK_NO and URL together, so without the URL the entries must be searched one
// by one.
bool StateFile::IsPendingRetry(const std::string& endpoint, const std::string& job) const {
  for (const auto& [key, state] : states_) {
    if (key.first == endpoint && state.retry_pk == job) return true;
  }
  return false;
}

void StateFile::Set(const Endpoint& endpoint, EndpointState state) {
  states_[{endpoint.pk_no, endpoint.wsdl}] = std::move(state);
}

bool StateFile::Save(std::string* error) const {
  std::ostringstream text;
  text << kHeader;
  for (const auto& [key, s] : states_) {
    text << key.first << '\t' << key.second << '\t' << s.last << '\t' << s.retry_pk << '\t'
         << s.attempts << '\n';
  }
  const std::filesystem::path folder = path_.parent_path().empty() ? "." : path_.parent_path();
  std::string why;
  // The temporary file lies in the same folder, because rename replaces a file in one step only
  // within one file system.
  const auto temp = WriteTempFile(folder, path_.filename().string(), text.str(), &why);
  if (temp && ::rename(temp->c_str(), path_.c_str()) == 0) {
    SyncFolder(folder);
    return true;
  }
  if (temp) {
    // Read before unlink, which may change errno.
    why = std::strerror(errno);
    ::unlink(temp->c_str());
  }
  *error = "the state file " + path_.string() + " cannot be written: " + why;
  return false;
}

}  // namespace tarvo::mailer
