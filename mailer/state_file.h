// The mail service's position in the queue of every endpoint, kept in a small
// text file in the install folder so that a restart neither resends a job nor
// retries a given-up job.
//
//   # tarvo_excel_mail state: endpoint PK_NO <TAB> WSDL <TAB> last PK_NO <TAB> retry PK_NO <TAB>
//   attempts 7<TAB>http://127.0.0.1:8080/tarvo_WebService/MyWebService<TAB>103<TAB>104<TAB>1
//
// "last" is the key of the last job handled at that endpoint (the next pass
// asks for the jobs after it); "retry" and "attempts" count the failed tries of
// the job that follows it. Saving writes a temporary file beside the state file,
// flushes it and renames it over the old one, so a reader (or a crash) sees the
// old or the new state, never a half-written one.
#pragma once

#include "endpoints.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace tarvo::mailer {

struct EndpointState {
  std::string last;      // empty: from the start of the queue
  std::string retry_pk;  // job whose tries are counted; empty: none
  int attempts = 0;
  friend bool operator==(const EndpointState&, const EndpointState&) = default;
};

class StateFile {
 public:
  // Reads the file at `path`; a missing file is an empty state. nullopt with
  // *error when it cannot be read or a line is malformed.
  static std::optional<StateFile> Load(const std::filesystem::path& path, std::string* error);

  // The state of `endpoint` (matched by PK_NO and URL), empty when unknown.
  EndpointState Get(const Endpoint& endpoint) const;
  void Set(const Endpoint& endpoint, EndpointState state);
  // True when job `job` of the endpoint with PK_NO `endpoint` (any URL) is
  // to be tried again.
  bool IsPendingRetry(const std::string& endpoint, const std::string& job) const;

  // Writes the file atomically (see above). false with *error when it could
  // not be written; the file on disk is then unchanged.
  bool Save(std::string* error) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  explicit StateFile(std::filesystem::path path) : path_(std::move(path)) {}
  using Key = std::pair<std::string, std::string>;  // endpoint PK_NO, WSDL
  std::filesystem::path path_;
  std::map<Key, EndpointState> states_;
};

}  // namespace tarvo::mailer
