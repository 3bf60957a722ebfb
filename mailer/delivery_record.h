// The durable delivery record of an installation: what became of the jobs of
// every endpoint, kept in "tarvo_excel_mail.record" in the install folder, so
// that a restart, or a kill at any moment, never sends a mail twice, never
// loses an outcome that the report service has not recorded, and keeps the
// retry times of jobs that failed for the time being.
//
// Per endpoint (PK_NO and URL: a changed URL is a new queue) it keeps
//   - the position: every job up to that key is finished (its outcome is
//     recorded at the service); the next pass starts after it;
//   - the jobs after the position that are not finished: "sent" (the server
//     accepted the mail; the success is still to be recorded at the service),
//     "deferred" (a temporary failure: first failure, tries, next try, reason),
//     "given up" (a permanent failure; `reported` once the service has it).
//
// The file is a journal: one line per change, appended. A line that says a
// mail was sent or a job given up is flushed to disk (fdatasync) before the
// call returns: that is the one flush of a mailed job, since nothing may
// happen after the server's acceptance before it is on disk. To keep that
// flush cheap, the file is kept longer than its lines, the rest NUL bytes
// written (and flushed) beforehand in 256 KiB steps: a new line overwrites
// blocks that exist, so its flush writes data only, not the file's size or
// extents (on ext4 that avoids a journal commit per line). The reader stops
// at the first NUL byte (NUL in a field is written \0). Other lines
// (position, deferral, outcome recorded) are not flushed themselves: losing
// them in a crash only has a job looked at again, never a mail sent twice;
// the next flushed line carries them to disk. When the journal holds far more
// lines than live entries, it is rewritten (temporary file, flushed, renamed,
// folder flushed). A last line cut by a crash is dropped when the file is read.
//
// Line format (fields separated by tabs; tab, line feed, carriage return and
// backslash in a field written as \t \n \r \\):
//   tarvo_excel_mail delivery record 1
//   P  endpoint  wsdl  position
//   S  endpoint  wsdl  job  unix-time
//   D  endpoint  wsdl  job  first-failure  tries  next-try  reason
//   G  endpoint  wsdl  job  reported(0|1)  reason
//   X  endpoint  wsdl  job                       (finished: the entry goes)
#pragma once

#include "base/status.h"
#include "endpoints.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace tarvo::mailer {

struct JobEntry {
  enum class State { kSent, kDeferred, kGivenUp };
  State state = State::kSent;
  std::time_t sent_at = 0;        // kSent
  std::time_t first_failure = 0;  // kDeferred
  int tries = 0;                  // kDeferred
  std::time_t next_try = 0;       // kDeferred
  bool reported = false;          // kGivenUp: the service has the failure
  std::string reason;             // kDeferred, kGivenUp
  friend bool operator==(const JobEntry&, const JobEntry&) = default;
};

// What a record file holds (see above), as read.
struct RecordContents {
  struct Queue {
    std::string position;                   // empty: from the start
    std::map<std::string, JobEntry> jobs;   // by job key
    friend bool operator==(const Queue&, const Queue&) = default;
  };
  std::map<std::pair<std::string, std::string>, Queue> queues;  // by endpoint PK_NO, WSDL
  std::size_t lines = 0;          // journal lines read
  std::size_t complete_size = 0;  // octets up to the end of the last complete line
};

// Reads the text of a record file; a corruption failure naming the first
// damaged line. A last line without its line feed is left out.
base::Result<RecordContents> ParseRecord(std::string_view text);

class DeliveryRecord {
 public:
  // Opens (creating when missing) the record at `path`. An I/O failure when it
  // cannot be read or written, corruption when it is damaged.
  static base::Result<std::unique_ptr<DeliveryRecord>> Open(const std::filesystem::path& path);
  ~DeliveryRecord();
  DeliveryRecord(const DeliveryRecord&) = delete;
  DeliveryRecord& operator=(const DeliveryRecord&) = delete;

  std::string Position(const Endpoint& e) const;
  // The entry of job `pk`, or nullptr.
  const JobEntry* Find(const Endpoint& e, const std::string& pk) const;
  // True when job `job` of the endpoint with PK_NO `endpoint` (any URL) is
  // to be tried again (its report is still needed).
  bool IsPendingRetry(const std::string& endpoint, const std::string& job) const;
  // The keys of the entries of `e`.
  std::vector<std::string> Jobs(const Endpoint& e) const;

  // Each gives an I/O failure when the line could not be written (or, for
  // Sent and GivenUp, flushed).
  base::Status SetPosition(const Endpoint& e, const std::string& pk);
  base::Status Sent(const Endpoint& e, const std::string& pk);
  base::Status Deferred(const Endpoint& e, const std::string& pk, const JobEntry& entry);
  base::Status GivenUp(const Endpoint& e, const std::string& pk, bool reported,
                       const std::string& reason);
  base::Status Finished(const Endpoint& e, const std::string& pk);

  // Turns the flushes off (for the benchmark's loop without flushing).
  void set_flush(bool flush) { flush_ = flush; }
  const std::filesystem::path& path() const { return path_; }

 private:
  DeliveryRecord(std::filesystem::path path, int fd, RecordContents contents);
  base::Status Append(const std::string& line, bool flush);
  base::Status Write(const char* data, std::size_t size, std::size_t offset);
  base::Status Compact();
  RecordContents::Queue& QueueOf(const Endpoint& e);

  std::filesystem::path path_;
  int fd_;
  RecordContents contents_;
  std::size_t end_ = 0;       // where the next line goes
  std::size_t capacity_ = 0;  // the file's size: lines, then NUL bytes
  bool flush_ = true;
};

}  // namespace tarvo::mailer
