// The delivery record: a journal of lines, read into memory at start.
#include "delivery_record.h"

#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

namespace tarvo::mailer {
namespace {

constexpr std::string_view kHeader = "tarvo_excel_mail delivery record 1";
constexpr std::size_t kBlock = 4096;
constexpr std::size_t kRoom = 256 * 1024;  // NUL bytes kept ready for further lines

// Keeps tabs, line feeds and NUL bytes out of a field, since Fields and ParseRecord split or stop
// at them. The backslash is doubled so that Unescape can tell a literal \t from an escaped tab.
std::string Escape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  return out;
}

// The inverse of Escape. A backslash at the end or before any other character gives nullopt, as
// Escape writes no such pair, and Apply then rejects the line.
std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) return std::nullopt;
    switch (s[i]) {
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      case '0': out += '\0'; break;
      default: return std::nullopt;
    }
  }
  return out;
}

std::optional<long long> Number(std::string_view s) {
  long long v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size() || v < 0) return std::nullopt;
  return v;
}

// An optional minus sign, then digits only, at most 40 characters with the sign. A lone "-" fails
// because nothing follows `start`.
bool IsJobKey(std::string_view s) {
  const std::size_t start = !s.empty() && s[0] == '-' ? 1 : 0;
  return s.size() > start && s.size() <= 40 &&
         s.find_first_not_of("0123456789", start) == std::string_view::npos;
}

// Splits at each tab and keeps empty fields, so an empty reason at the end still counts when Apply
// checks the number of fields. The views point into the text of `line`.
std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const auto tab = line.find('\t', start);
    out.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
    if (tab == std::string_view::npos) return out;
    start = tab + 1;
  }
}

// Applies one journal line; false when it is not a valid line.
bool Apply(std::string_view line, RecordContents* c) {
  const std::vector<std::string_view> f = Fields(line);
  if (f.size() < 4 || f[0].size() != 1) return false;
  const auto endpoint = Unescape(f[1]);
  const auto wsdl = Unescape(f[2]);
  if (!endpoint || !wsdl || !IsJobKey(f[3])) return false;
  // The queue is created before the rest of the line is checked, so a false return may leave *c
  // changed; ParseRecord then drops the whole contents.
  RecordContents::Queue& q = c->queues[{*endpoint, *wsdl}];
  const std::string pk(f[3]);
  JobEntry e;
  switch (f[0][0]) {
    case 'P':
      if (f.size() != 4) return false;
      q.position = pk;
      // Entries up to the position are finished.
      return true;
    case 'S': {
      const auto at = f.size() == 5 ? Number(f[4]) : std::nullopt;
      if (!at) return false;
      e.state = JobEntry::State::kSent;
      e.sent_at = static_cast<std::time_t>(*at);
      break;
    }
    case 'D': {
      if (f.size() != 8) return false;
      const auto first = Number(f[4]), tries = Number(f[5]), next = Number(f[6]);
      const auto reason = Unescape(f[7]);
      if (!first || !tries || !next || !reason || *tries > 1000000) return false;
      e.state = JobEntry::State::kDeferred;
      e.first_failure = static_cast<std::time_t>(*first);
      e.tries = static_cast<int>(*tries);
      e.next_try = static_cast<std::time_t>(*next);
      e.reason = *reason;
      break;
    }
    case 'G': {
      if (f.size() != 6 || (f[4] != "0" && f[4] != "1")) return false;
      const auto reason = Unescape(f[5]);
      if (!reason) return false;
      e.state = JobEntry::State::kGivenUp;
      e.reported = f[4] == "1";
      e.reason = *reason;
      break;
    }
    case 'X':
      if (f.size() != 4) return false;
      q.jobs.erase(pk);
      return true;
    default:
      return false;
  }
  // Replaces the whole entry, so the last line of a job decides: D, then S, then X for job 12 ends
  // with no entry.
  q.jobs[pk] = std::move(e);
  return true;
}

// The four fields that every line after the header begins with. `pk` goes in unescaped, so it must
// pass IsJobKey, or the next Open refuses the file.
std::string Prefix(char kind, const Endpoint& e, const std::string& pk) {
  return std::string(1, kind) + "\t" + Escape(e.pk_no) + "\t" + Escape(e.wsdl) + "\t" + pk;
}

// Serves both appending and rewriting, and its field order must match what Apply reads. `q` is the
// queue's key; the endpoint's language is no part of it, hence the empty middle member.
std::string EntryLine(const std::pair<std::string, std::string>& q, const std::string& pk,
                      const JobEntry& j) {
  const Endpoint e{q.first, "", q.second};
  switch (j.state) {
    case JobEntry::State::kSent:
      return Prefix('S', e, pk) + "\t" + std::to_string(j.sent_at) + "\n";
    case JobEntry::State::kDeferred:
      return Prefix('D', e, pk) + "\t" + std::to_string(j.first_failure) + "\t" +
             std::to_string(j.tries) + "\t" + std::to_string(j.next_try) + "\t" +
             Escape(j.reason) + "\n";
    case JobEntry::State::kGivenUp:
      return Prefix('G', e, pk) + "\t" + (j.reported ? "1" : "0") + "\t" + Escape(j.reason) + "\n";
  }
  return {};
}

}  // namespace

base::Result<RecordContents> ParseRecord(std::string_view text) {
  // The file is kept longer than its lines, filled with NUL bytes (see Append).
  text = text.substr(0, text.find('\0'));
  RecordContents c;
  std::size_t pos = 0;
  std::size_t number = 0;
  while (pos < text.size()) {
    const auto end = text.find('\n', pos);
    if (end == std::string_view::npos) break;  // cut by a crash: left out
    const std::string_view line = text.substr(pos, end - pos);
    ++number;
    const bool ok = number == 1 ? line == kHeader : Apply(line, &c);
    if (!ok) return base::Status::Corruption("line " + std::to_string(number) + " is damaged");
    pos = end + 1;
  }
  c.lines = number;
  c.complete_size = pos;
  return c;
}

base::Result<std::unique_ptr<DeliveryRecord>> DeliveryRecord::Open(
    const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return base::Status::Io("the delivery record " + path.string() +
                            " cannot be opened: " + std::strerror(errno));
  }
  std::string text;
  char buf[65536];
  ssize_t n = 0;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  // A read error is told as damage with no reason of its own.
  auto damaged = [&](const std::string& why) {
    ::close(fd);
    return "the delivery record " + path.string() + " is damaged: " + why +
           " (move the file away to start again: jobs mailed but not yet recorded at their "
           "service would then be mailed again)";
  };
  if (n < 0) return base::Status::Io(damaged(""));
  auto contents = ParseRecord(text);
  if (!contents) return base::Status::Corruption(damaged(contents.status().message()));
  // From here the record owns fd and its destructor closes it, so `damaged`, which closes it too,
  // must not be called any more.
  std::unique_ptr<DeliveryRecord> r(new DeliveryRecord(path, fd, std::move(*contents)));
  // A new file gets its header; a line cut by a crash goes; a long journal
  // is rewritten.
  if (base::Status compacted = r->Compact(); !compacted) return compacted;
  return r;
}

DeliveryRecord::DeliveryRecord(std::filesystem::path path, int fd, RecordContents contents)
    : path_(std::move(path)), fd_(fd), contents_(std::move(contents)) {}

DeliveryRecord::~DeliveryRecord() {
  if (fd_ >= 0) ::close(fd_);
}

// Writes the file anew from contents_ and sets end_ and capacity_, which are 0 until then; that is
// why Open calls it before any Append. Lines of replaced or finished entries vanish, as only the
// current state is written.
base::Status DeliveryRecord::Compact() {
  std::string text = std::string(kHeader) + "\n";
  std::size_t lines = 1;
  for (const auto& [key, q] : contents_.queues) {
    // An empty position gets no line, because Apply would refuse the empty key.
    if (!q.position.empty()) {
      text += Prefix('P', Endpoint{key.first, "", key.second}, q.position) + "\n";
      ++lines;
    }
    for (const auto& [pk, j] : q.jobs) {
      text += EntryLine(key, pk, j);
      ++lines;
    }
  }
  // Room for further lines, written as NUL bytes now, so that a later line
  // only overwrites blocks that already exist and its flush need not change
  // the file's size or extents.
  end_ = text.size();
  // Rounds up to whole blocks. With 100 octets of lines, 100 + 262144 + 4095 = 266339; divided by
  // 4096 that gives 65, so the file has 266240 octets, of which 266140 are room.
  capacity_ = (text.size() + kRoom + kBlock - 1) / kBlock * kBlock;
  text.resize(capacity_, '\0');
  // The record's own folder is used because rename works only within one file system. It swaps the
  // file in one step, so a crash leaves the old or the new record, not a mixture.
  const auto temp = WriteTempFile(path_.parent_path(), path_.filename().string(), text);
  if (!temp || ::rename(temp->c_str(), path_.c_str()) != 0) {
    if (temp) ::unlink(temp->c_str());
    return base::Status::Io("the delivery record " + path_.string() + " cannot be written: " +
                            (temp ? std::strerror(errno) : temp.status().message()));
  }
  SyncFolder(path_.parent_path());
  // fd_ still refers to the replaced file, which the path no longer leads to; lines written there
  // would be lost, so the new file is opened before the next Append.
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    return base::Status::Io("the delivery record " + path_.string() +
                            " cannot be opened: " + std::strerror(errno));
  }
  ::close(fd_);
  fd_ = fd;
  contents_.lines = lines;
  return {};
}

base::Status DeliveryRecord::Write(const char* data, std::size_t size, std::size_t offset) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return base::Status::Io("the delivery record " + path_.string() +
                              " cannot be written: " + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

// Callers must change contents_ first: the line count may start Compact, which writes contents_
// only and would drop a change not yet in it.
base::Status DeliveryRecord::Append(const std::string& line, bool flush) {
  if (end_ + line.size() > capacity_) {
    // More room, flushed with the size it gives the file.
    const std::string zeros(kRoom, '\0');
    if (base::Status written = Write(zeros.data(), zeros.size(), capacity_); !written) {
      return written;
    }
    capacity_ += zeros.size();
    if (::fsync(fd_) != 0) {
      return base::Status::Io("the delivery record " + path_.string() +
                              " cannot be flushed: " + std::strerror(errno));
    }
  }
  // end_ moves only after the whole line is written, so after a failure the next line starts at
  // the same offset.
  if (base::Status written = Write(line.data(), line.size(), end_); !written) return written;
  end_ += line.size();
  if (flush && flush_ && ::fdatasync(fd_) != 0) {
    return base::Status::Io("the delivery record " + path_.string() +
                            " cannot be flushed: " + std::strerror(errno));
  }
  std::size_t live = 0;
  for (const auto& [key, q] : contents_.queues) live += q.jobs.size() + 1;
  if (++contents_.lines > 1000 && contents_.lines > 4 * live) return Compact();
  return {};
}

RecordContents::Queue& DeliveryRecord::QueueOf(const Endpoint& e) {
  return contents_.queues[{e.pk_no, e.wsdl}];
}

std::string DeliveryRecord::Position(const Endpoint& e) const {
  const auto it = contents_.queues.find({e.pk_no, e.wsdl});
  return it == contents_.queues.end() ? std::string() : it->second.position;
}

// The pointer leads into the map: a later Sent, Deferred or GivenUp for the same job changes the
// entry behind it, and Finished leaves it dangling.
const JobEntry* DeliveryRecord::Find(const Endpoint& e, const std::string& pk) const {
  const auto it = contents_.queues.find({e.pk_no, e.wsdl});
  if (it == contents_.queues.end()) return nullptr;
  const auto j = it->second.jobs.find(pk);
  return j == it->second.jobs.end() ? nullptr : &j->second;
}

// The caller has no URL, so the search covers the queues of every URL. An entry in another state
// does not end it, as the next queue may hold the same job deferred.
bool DeliveryRecord::IsPendingRetry(const std::string& endpoint, const std::string& job) const {
  for (const auto& [key, q] : contents_.queues) {
    if (key.first != endpoint) continue;
    const auto it = q.jobs.find(job);
    if (it != q.jobs.end() && it->second.state == JobEntry::State::kDeferred) return true;
  }
  return false;
}

// Copies the keys, so a caller can call Finished while going through them. They come in text
// order: "10" before "9".
std::vector<std::string> DeliveryRecord::Jobs(const Endpoint& e) const {
  std::vector<std::string> out;
  const auto it = contents_.queues.find({e.pk_no, e.wsdl});
  if (it != contents_.queues.end()) {
    for (const auto& [pk, j] : it->second.jobs) out.push_back(pk);
  }
  return out;
}

base::Status DeliveryRecord::SetPosition(const Endpoint& e, const std::string& pk) {
  QueueOf(e).position = pk;
  return Append(Prefix('P', e, pk) + "\n", false);
}

base::Status DeliveryRecord::Sent(const Endpoint& e, const std::string& pk) {
  JobEntry j;
  j.state = JobEntry::State::kSent;
  j.sent_at = std::time(nullptr);
  QueueOf(e).jobs[pk] = j;
  return Append(EntryLine({e.pk_no, e.wsdl}, pk, j), true);
}

// The state is set here whatever `entry` says. The times must not be negative and tries must lie
// in 0 to 1000000, since Apply refuses other values at the next Open.
base::Status DeliveryRecord::Deferred(const Endpoint& e, const std::string& pk,
                                      const JobEntry& entry) {
  JobEntry j = entry;
  j.state = JobEntry::State::kDeferred;
  QueueOf(e).jobs[pk] = j;
  return Append(EntryLine({e.pk_no, e.wsdl}, pk, j), false);
}

base::Status DeliveryRecord::GivenUp(const Endpoint& e, const std::string& pk, bool reported,
                                     const std::string& reason) {
  JobEntry j;
  j.state = JobEntry::State::kGivenUp;
  j.reported = reported;
  j.reason = reason;
  QueueOf(e).jobs[pk] = j;
  return Append(EntryLine({e.pk_no, e.wsdl}, pk, j), true);
}

base::Status DeliveryRecord::Finished(const Endpoint& e, const std::string& pk) {
  // Without an entry there is nothing to cancel, so no line is written and the call succeeds.
  if (QueueOf(e).jobs.erase(pk) == 0) return {};
  return Append(Prefix('X', e, pk) + "\n", false);
}

}  // namespace tarvo::mailer
