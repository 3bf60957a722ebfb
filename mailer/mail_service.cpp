// The job loop of the mail service.
#include "mail_service.h"

#include <fstream>
#include <set>
#include <iterator>
#include <sstream>

namespace tarvo::mailer {

struct MailService::Job {
  std::string pk_no, report_code, report_name, from, to, cc, bcc, subject, body, need_mail,
      need_fax, fax_number, attachments;
};

namespace {

// MAIL_URL_PATH followed by the file name (percent-encoded where a URL needs it).
std::string ReportLink(const std::string& url_path, const std::string& file) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = url_path;
  if (!out.empty() && out.back() != '/') out += '/';
  for (unsigned char c : file) {
    // Works on bytes, so a blank becomes %20 and a two-byte UTF-8 character becomes two escapes.
    // The base address is taken as it is, with one slash added when it ends without one.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

bool HasControl(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// One line for stdout/stderr: control characters shown as blanks.
std::string OneLine(std::string s) {
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return s;
}

}  // namespace

// A key is a whole number as text, with an optional minus sign and at most 40 characters in all;
// "-" alone and "+5" are refused. Such numbers can exceed 64 bits, so CompareKeys works on text
// rather than on integers.
bool IsKey(const std::string& s) {
  const std::size_t start = !s.empty() && s[0] == '-' ? 1 : 0;
  return s.size() > start && s.size() <= 40 &&
         s.find_first_not_of("0123456789", start) == std::string::npos;
}

// Orders two keys by value and gives -1, 0 or 1; both must satisfy IsKey or be empty, and an empty
// key sorts before every other. Leading zeros and the sign of zero do not count, so "007" equals
// "7" and "-0" equals "0".
int CompareKeys(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  const bool na = a[0] == '-', nb = b[0] == '-';
  auto magnitude = [](const std::string& s, bool neg) {
    std::string m = s.substr(neg ? 1 : 0);
    const auto nz = m.find_first_not_of('0');
    return nz == std::string::npos ? std::string("0") : m.substr(nz);
  };
  const std::string ma = magnitude(a, na), mb = magnitude(b, nb);
  const bool za = ma == "0", zb = mb == "0";
  const int sa = za ? 0 : (na ? -1 : 1), sb = zb ? 0 : (nb ? -1 : 1);
  if (sa != sb) return sa < sb ? -1 : 1;
  // Without leading zeros the longer number is the larger one, and equal lengths compare like
  // text. For negative keys the result turns round: -12 against -5 gives 1 for the magnitudes and
  // so -1.
  int c = ma.size() != mb.size() ? (ma.size() < mb.size() ? -1 : 1) : ma.compare(mb);
  c = c < 0 ? -1 : (c > 0 ? 1 : 0);
  return sa < 0 ? -c : c;
}

MailService::MailService(ReportObject& report, const MailSettings& settings, Delivery& delivery,
                         Fetcher& fetcher, DeliveryRecord& record, std::ostream& out,
                         std::ostream& err, Options options, JobLeases* leases)
    : report_(report),
      settings_(settings),
      delivery_(delivery),
      fetcher_(fetcher),
      record_(record),
      out_(out),
      err_(err),
      options_(options),
      leases_(leases),
      outcomes_(report, leases != nullptr ? &leases->client() : nullptr, record,
                RetryPolicy{settings.retry_hours, options.first_retry_s, options.max_retry_s},
                options.now) {}

void MailService::Line(const Endpoint& e, const std::string& pk, const std::string& outcome) {
  if (!options_.worker_id.empty()) out_ << "[" << options_.worker_id << "] ";
  out_ << "endpoint " << e.pk_no << " job " << pk << ": " << OneLine(outcome) << std::endl;
}

void MailService::RecordErrors() {
  for (const std::string& e : outcomes_.TakeErrors()) {
    err_ << "tarvo_excel_mail: " << OneLine(e) << std::endl;
  }
}

// `notes_` remembers what was printed, so a note that returns with later mails appears once.
void MailService::Note(const std::string& note) {
  if (notes_.insert(note).second) err_ << "tarvo_excel_mail: " << OneLine(note) << std::endl;
}

// Reads the job that the last fQuery made current: the getters take no key, so nothing may call
// fQuery between that query and this method. The first getter that fails ends the reading, and no
// half-filled job is returned.
base::Result<MailService::Job> MailService::ReadJob() {
  Job job;
  const std::pair<const char*, std::string*> getters[] = {
      {"fGet_PK_NO", &job.pk_no},
      {"fGet_Report_Code", &job.report_code},
      {"fGet_Report_Name", &job.report_name},
      {"fGet_Mail_FROM", &job.from},
      {"fGet_Mail_To", &job.to},
      {"fGet_Mail_CC", &job.cc},
      {"fGet_Mail_BCC", &job.bcc},
      {"fGet_Mail_SUBJECT", &job.subject},
      {"fGet_Mail_BODY", &job.body},
      {"fGet_NEED_MAIL", &job.need_mail},
      {"fGet_NEED_FAX", &job.need_fax},
      {"fGet_FAX_NUMBER", &job.fax_number},
      {"fGet_Attachment", &job.attachments},
  };
  for (const auto& [name, target] : getters) {
    auto value = report_.CallText(name);
    if (!value) return value.status();
    *target = std::move(*value);
  }
  return job;
}

// Turns a job into a mail: sender, recipients, texts, charset, report, then the listed
// attachments. A failure in one of these steps gives up the whole mail. HandleJob sorts the
// failures by the first words of their messages, so a change of wording here can turn a permanent
// failure into a temporary one. `report_link` is filled when a link to the report can be made,
// even if the report is attached.
base::Result<MailMessage> MailService::BuildMail(const Endpoint& e, const Job& job,
                                                 std::string* report_link) {
  report_link->clear();
  MailMessage mail;
  const std::string from = Trimmed(job.from).empty() ? settings_.mail_from : job.from;
  const auto senders = ParseAddressList(from);
  if (!senders) return base::Status::InvalidArgument("the sender " + senders.status().message());
  if (senders->size() != 1) {
    return base::Status::InvalidArgument(
        senders->empty() ? "the job names no sender and MAIL_FROM is not set"
                         : "the sender must be one address, not '" + from + "'");
  }
  mail.from = senders->front();
  const std::pair<const std::string*, std::vector<Mailbox>*> lists[] = {
      {&job.to, &mail.to}, {&job.cc, &mail.cc}, {&job.bcc, &mail.bcc}};
  for (const auto& [field, target] : lists) {
    auto parsed = ParseAddressList(*field);
    if (!parsed) {
      return base::Status::InvalidArgument("the recipient " + parsed.status().message());
    }
    *target = std::move(*parsed);
  }
  if (mail.to.empty() && mail.cc.empty() && mail.bcc.empty()) {
    return base::Status::InvalidArgument(
        "the job has no recipient (MAIL_TO, MAIL_CC and MAIL_BCC are empty)");
  }
  mail.subject = ValidUtf8(job.subject);
  mail.body = ValidUtf8(job.body);
  mail.charset = charset_;
  std::vector<std::string_view> texts = {mail.subject, mail.body};
  if (!IsUtf8Charset(mail.charset)) {
    // The names are joined so that one check covers them all; a single character that does not fit
    // moves this whole mail to UTF-8, while `charset_` stays for the next one.
    std::string names;
    for (const auto* list : {&mail.to, &mail.cc, &mail.bcc}) {
      for (const Mailbox& m : *list) names += m.name;
    }
    if (CheckCharset(mail.charset, {mail.subject, mail.body, mail.from.name, names}) !=
        CharsetFit::kFits) {
      err_ << "tarvo_excel_mail: endpoint " << e.pk_no << " job " << job.pk_no
           << ": the text does not fit the charset " << mail.charset
           << " (MAIL_ENCODING); the mail goes in UTF-8" << std::endl;
      mail.charset = "UTF-8";
    }
  }

  if (!job.report_code.empty()) {
    if (settings_.file_path.empty()) {
      return base::Status::NotFound(
          "the job has a report, but the report folder (MAIL_FILE_PATH) is not set");
    }
    // Endpoint 3 and job 42 give `3_42.xlsx`; the receiver sees the report name instead when the
    // job has one.
    const std::string file = e.pk_no + "_" + job.pk_no + ".xlsx";
    const std::filesystem::path path = std::filesystem::path(settings_.file_path) / file;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
      return base::Status::NotFound("the report file " + path.string() + " is missing");
    }
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.is_open() || in.bad()) {
      return base::Status::Io("the report file " + path.string() + " cannot be read");
    }
    const std::string shown =
        job.report_name.empty() ? file : SafeFileName(job.report_name) + ".xlsx";
    // The report has to be the first attachment: HandleJob replaces the front one with the link
    // when the mail is too big.
    mail.attachments.push_back({shown, ContentTypeFor(file), std::move(data), ""});
    if (!settings_.url_path.empty()) *report_link = ReportLink(settings_.url_path, file);
    if (settings_.attachment_url) {
      if (report_link->empty()) {
        return base::Status::InvalidArgument(
            "MAIL_ATTACHMENT_URL is Y, but MAIL_URL_PATH is not set: the report cannot be linked");
      }
      mail.attachments.back().link = *report_link;
      mail.attachments.back().data.clear();
    }
  }
  for (const AttachmentItem& item : ParseAttachmentList(job.attachments)) {
    auto data = fetcher_.Fetch(item);
    if (!data) return data.status();
    std::string name = item.file_name;
    if (Trimmed(name).empty()) {
      std::string path = UrlForDisplay(item.url);
      // The query is cut off first because it may contain a slash. `docs/a%20b.pdf?v=1/2` gives `a
      // b.pdf`; without any slash, npos + 1 is 0 and the whole text is the name.
      path = path.substr(0, path.find_first_of("?#"));
      name = PercentDecode(path.substr(path.find_last_of('/') + 1));
    }
    // Cleaned after the decoding, since %2F can bring a slash back into the name.
    name = SafeFileName(name);
    mail.attachments.push_back({name, ContentTypeFor(name), std::move(*data), ""});
  }
  return mail;
}

// Handles the job that fQuery has just fetched and returns the text of its output line. Each way
// out goes through `outcomes_`, which gets the result and adds its own words: unreadable jobs and
// failed fetches are temporary, unusable addresses permanent, and a job that wants no mail counts
// as done.
std::string MailService::HandleJob(const Endpoint& e, const std::string& pk) {
  const auto job = ReadJob();
  if (!job) return outcomes_.Temporary(e, pk, "the job cannot be read: " + job.status().message());
  std::string fax_note;
  if (job->need_fax == "Y") {
    fax_note = " (fax to " + job->fax_number + " not sent: this service sends no faxes)";
  }
  if (job->need_mail != "Y") {
    return "no mail wanted (NEED_MAIL " + job->need_mail + "), reported as done" + fax_note +
           outcomes_.NoMailWanted(e, pk);
  }
  std::string report_link;
  auto mail = BuildMail(e, *job, &report_link);
  // Fixed before delivery, so the output line names the Message-ID the mail carries.
  if (mail) mail->message_id = NewRenderOptions(*mail, false).message_id;
  if (!mail) {
    // A job that names no usable sender or recipient stays unusable; an
    // attachment that cannot be fetched may be there at a later try.
    const std::string error = mail.status().message();
    // These prefixes must match the messages of BuildMail. "the sender" also covers a sender field
    // with two addresses; a missing report file matches none of them and is temporary.
    const bool permanent = error.rfind("the recipient", 0) == 0 ||
                           error.rfind("the sender", 0) == 0 ||
                           error.rfind("the job has no recipient", 0) == 0 ||
                           error.rfind("the job names no sender", 0) == 0 ||
                           error.rfind("MAIL_ATTACHMENT_URL", 0) == 0;
    return permanent ? outcomes_.Permanent(e, pk, error) : outcomes_.Temporary(e, pk, error);
  }
  // A failure to record only prints a warning and leaves the delivery result alone, since the mail
  // is already accepted.
  auto accepted = [&] {
    if (const auto recorded = outcomes_.Accepted(e, pk); !recorded) {
      err_ << "tarvo_excel_mail: " << OneLine(recorded.message())
           << " (a restart may send this mail again)" << std::endl;
    }
  };
  DeliveryResult r = delivery_.Deliver(*mail, e.pk_no + "_" + pk, accepted);
  if (r.kind == DeliveryResult::Kind::kTooBig) {
    // Sent again at once, with the report as a link.
    const bool linkable = !report_link.empty() && !mail->attachments.empty() &&
                          mail->attachments.front().link.empty();
    if (linkable) {
      for (const std::string& n : r.notes) Note(n);
      mail->attachments.front().link = report_link;
      mail->attachments.front().data.clear();
      r = delivery_.Deliver(*mail, e.pk_no + "_" + pk, accepted);
    }
    // Still too big, or nothing to link: the same content would fail again, so the result becomes
    // permanent and the switch below does not meet kTooBig.
    if (r.kind == DeliveryResult::Kind::kTooBig) {
      std::string sizes = "the mail has " + std::to_string(r.size) + " octets";
      sizes += r.limit > 0 ? ", the server takes at most " + std::to_string(r.limit)
                           : std::string(", more than the server takes");
      r.kind = DeliveryResult::Kind::kPermanent;
      r.reason = sizes + (linkable || !report_link.empty() ? "" : " (MAIL_URL_PATH is not set, so the report cannot go as a link)") + ": " + r.reason;
    }
  }
  for (const std::string& n : r.notes) Note(n);
  switch (r.kind) {
    case DeliveryResult::Kind::kSent: {
      std::size_t attached = 0, linked = 0;
      for (const Attachment& a : mail->attachments) (a.link.empty() ? attached : linked)++;
      const std::size_t recipients =
          mail->to.size() + mail->cc.size() + mail->bcc.size() - r.refused.size();
      std::string line = "mailed to " + std::to_string(recipients) + " recipient(s) with " +
                         std::to_string(attached) + " attachment(s)" +
                         (linked > 0 ? " and " + std::to_string(linked) + " link(s)" : "") +
                         ", Message-ID <" + mail->message_id + ">: " + r.where + fax_note;
      if (!r.refused.empty()) {
        line += " (refused:";
        for (std::size_t i = 0; i < r.refused.size(); ++i) line += (i ? "; " : " ") + r.refused[i];
        line += ")";
      }
      return line + outcomes_.Success(e, pk, r.refused);
    }
    case DeliveryResult::Kind::kTemporary:
      return outcomes_.Temporary(e, pk, r.reason);
    default:
      return outcomes_.Permanent(e, pk, r.reason);
  }
}

// Works one endpoint in up to two walks. The first goes through the queue after the recorded
// position; the second, with leases only, takes jobs behind it whose lease has run out. There are
// three modes: no lease object, where jobs are simply fetched in order; an endpoint that leases;
// and one that does not, which only worker 1 handles. The stop flag is read between jobs, so a job
// once begun is carried through.
void MailService::RunEndpoint(const Endpoint& e, const std::atomic<bool>* stop) {
  bool leasing = false;
  if (leases_ != nullptr) {
    const base::Result<bool> supported = leases_->Supported(e);
    if (!supported) {
      // Working it without leases could mail jobs other workers hold.
      err_ << "tarvo_excel_mail: endpoint " << e.pk_no << " (" << e.wsdl
           << "): " << OneLine(supported.status().message())
           << "; the endpoint is left for the next pass" << std::endl;
      every_endpoint_worked_ = false;
      return;
    }
    leasing = *supported;
  }
  if (leases_ != nullptr && !leasing) {
    if (leases_->FirstTimeAlone(e)) {
      err_ << "tarvo_excel_mail: endpoint " << e.pk_no << " (" << e.wsdl
           << "): the service does not lease jobs; "
           << (options_.worker_number > 1 ? "worker 1 of this installation works alone on it"
                                          : "this mail service works alone on it")
           << std::endl;
    }
    // Without leases nothing keeps two workers from mailing the same job, so all but worker 1
    // leave the endpoint.
    if (options_.worker_number > 1) return;
  }
  // Every job up to the position is finished; jobs after it that are not
  // (deferred, or with an outcome the service has not recorded) keep it
  // there, so that a later pass fetches them again.
  Walk walk;
  // `position` is what gets recorded, `cursor` is where the walk stands. From 10, with 11
  // finished, 12 deferred and 13 finished, the cursor reaches 13 and the position stays at 11, so
  // the next pass asks after 11 and meets 12 again.
  walk.position = record_.Position(e);
  walk.cursor = walk.position;
  auto stopped = [&] { return stop != nullptr && stop->load(); };
  // The queue after this worker's place: with leases each job is leased
  // before it is fetched (with the key just below it, so only that job is
  // fetched and its report produced).
  while (!stopped()) {
    if (!leasing) {
      if (!HandleNext(e, &walk, walk.cursor, "", false)) break;
      continue;
    }
    const base::Result<std::int64_t> job = leases_->Lease(walk.cursor);
    if (!job) {
      LeaseFailed(e, job.status());
      break;
    }
    if (*job == 0) {
      if (walk.advancing) walk.position = walk.cursor;
      break;
    }
    if (!HandleNext(e, &walk, std::to_string(*job - 1), std::to_string(*job), false)) break;
  }
  // Jobs behind this worker's place whose lease ran out (their worker died):
  // taken up without moving the place.
  std::string after = "0";
  while (leasing && !stopped()) {
    const base::Result<std::int64_t> job = leases_->LeaseAbandoned(after);
    if (!job) {
      LeaseFailed(e, job.status());
      break;
    }
    if (*job == 0) break;
    // Moves on whatever happens to the job, so the next search starts behind it.
    after = std::to_string(*job);
    if (!HandleNext(e, &walk, std::to_string(*job - 1), after, true)) break;
  }
  if (walk.position != record_.Position(e)) {
    if (const auto recorded = record_.SetPosition(e, walk.position); !recorded) {
      err_ << "tarvo_excel_mail: " << OneLine(recorded.message()) << std::endl;
    }
  }
  RecordErrors();
}

void MailService::LeaseFailed(const Endpoint& e, const base::Status& failure) {
  err_ << "tarvo_excel_mail: endpoint " << e.pk_no << ": " << OneLine(failure.message())
       << std::endl;
  every_endpoint_worked_ = false;
}

// Fetches the first job after the key `after`, handles it and moves the walk. True means that the
// caller may go on, also when a leased job has vanished; false means the end of the queue or a
// failure that ends the endpoint for this pass. `leased` is the key under lease, or empty when
// none is held. With `behind` set, the walk keeps its place, because the job lies before it.
bool MailService::HandleNext(const Endpoint& e, Walk* walk, const std::string& after,
                             const std::string& leased, bool behind) {
  auto release = [&] {
    if (leased.empty()) return;
    if (const base::Status released = leases_->Release(leased); !released) {
      // The lease runs out on its own; until then no worker takes the job.
      err_ << "tarvo_excel_mail: endpoint " << e.pk_no << " job " << leased << ": "
           << OneLine(released.message()) << std::endl;
    }
  };
  // Without leases, record entries between the walk's last job and `before`
  // (all after it when empty) are no longer queued at the service.
  auto prune = [&](const std::string& before) {
    if (!leased.empty()) return;
    for (const std::string& pk : record_.Jobs(e)) {
      // With the cursor at 5 and job 9 fetched, entries 6 to 8 are closed: the service passed over
      // them, so they have left its queue. 5 and 9 stay.
      if (CompareKeys(pk, walk->cursor) <= 0 || (!before.empty() && CompareKeys(pk, before) >= 0)) {
        continue;
      }
      if (const auto recorded = record_.Finished(e, pk); !recorded) {
        err_ << "tarvo_excel_mail: " << OneLine(recorded.message()) << std::endl;
      }
    }
  };
  const auto answer = report_.CallNumber("fQuery", {e.pk_no, e.wsdl, e.char_set, after});
  if (!answer) {
    err_ << "tarvo_excel_mail: endpoint " << e.pk_no << ": " << OneLine(answer.status().message())
         << std::endl;
    // Each way out before the job is handled gives the lease back, or the job would be blocked
    // until the lease runs out.
    release();
    every_endpoint_worked_ = false;
    return false;
  }
  if (*answer == 0) {
    // Without leases: the end of the queue. With one: the leased job left the
    // queue meanwhile.
    if (!leased.empty()) {
      release();
      return true;
    }
    prune("");
    if (walk->advancing) walk->position = walk->cursor;
    return false;
  }
  // A key that cannot be read is no key.
  const auto fetched = report_.CallText("fGet_PK_NO");
  const std::string pk = fetched ? *fetched : std::string();
  if (!leased.empty() && pk != leased) {
    // The leased job left the queue and the next one was fetched: it is not
    // this worker's to mail.
    release();
    return true;
  }
  if (!IsKey(pk) || CompareKeys(pk, after) <= 0) {
    if (*answer != 1) {
      err_ << "tarvo_excel_mail: endpoint " << e.pk_no << " (" << e.wsdl << "): fQuery answered "
           << *answer << " after job '" << after
           << "' (see the component's log); going on with the next endpoint" << std::endl;
    } else {
      // Going on could fetch the same job again and again.
      err_ << "tarvo_excel_mail: endpoint " << e.pk_no << ": the service answered the job '"
           << OneLine(pk) << "', which is not a key after '" << after
           << "'; going on with the next endpoint" << std::endl;
    }
    release();
    every_endpoint_worked_ = false;
    return false;
  }
  // Must run before the cursor moves to `pk`, since the gap is measured from the old cursor.
  prune(pk);
  std::string line;
  const JobOutcomes::Step step = outcomes_.Before(e, pk, &line);
  if (step == JobOutcomes::Step::kSkip) release();
  if (step == JobOutcomes::Step::kHandle) {
    // fQuery answers 1 when the job came with its report; another value beside a valid key means
    // that the report is missing, which counts as a temporary failure.
    line = *answer == 1 ? HandleJob(e, pk)
                        : outcomes_.Temporary(e, pk,
                                              "the report of the job was not produced (fQuery "
                                              "answered " +
                                                  std::to_string(*answer) +
                                                  "; see the component's log)");
  }
  if (!line.empty()) Line(e, pk, line);
  if (!behind) {
    // Once one job is left unfinished, `advancing` stays false for the rest of the walk, while the
    // cursor goes on.
    walk->advancing = walk->advancing && outcomes_.Finished(e, pk);
    if (walk->advancing) walk->position = pk;
    walk->cursor = pk;
  }
  RecordErrors();
  return true;
}

// One pass over the configured endpoints: read the list, sort out unusable entries, settle the
// charset, work the endpoints, then clean up. False means that the list could not be read; trouble
// with single endpoints shows in `every_endpoint_worked_` instead. The charset has to be settled
// before the work starts, because BuildMail reads `charset_`.
bool MailService::RunPass(const std::atomic<bool>* stop,
                          const std::function<bool(const Endpoint&)>& only,
                          std::vector<Endpoint>* listed) {
  every_endpoint_worked_ = true;
  const auto list = report_.CallText("fGet_WSDL_CHAR");
  if (!list || list->empty()) {
    err_ << "tarvo_excel_mail: the endpoint list cannot be read"
         << (list ? " (fGet_WSDL_CHAR answered nothing; see the component's log)"
                  : ": " + list.status().message())
         << std::endl;
    return false;
  }
  std::vector<std::string> skipped;
  const auto endpoints = ParseEndpointList(*list, &skipped);
  if (!endpoints) {
    err_ << "tarvo_excel_mail: " << endpoints.status().message() << std::endl;
    return false;
  }
  for (const std::string& s : skipped) err_ << "tarvo_excel_mail: " << s << std::endl;
  std::vector<Endpoint> usable;
  for (const Endpoint& e : *endpoints) {
    // The key names report files and the state file's lines.
    if (!IsKey(e.pk_no) || HasControl(e.wsdl) || HasControl(e.char_set)) {
      err_ << "tarvo_excel_mail: the endpoint '" << OneLine(e.pk_no)
           << "' is skipped: its PK_NO must be a whole number and its WSDL and CHAR_SET one line"
           << std::endl;
      every_endpoint_worked_ = false;
      continue;
    }
    usable.push_back(e);
  }
  if (usable.empty()) {
    err_ << "tarvo_excel_mail: no endpoint is configured (Excel_WSDL)" << std::endl;
    every_endpoint_worked_ = false;
  }
  // The caller gets the usable endpoints before `only` narrows them down; an empty `only` keeps
  // them all.
  if (listed != nullptr) *listed = usable;
  if (only) std::erase_if(usable, [&](const Endpoint& e) { return !only(e); });
  // Set anew for each pass; an unknown name is replaced here, so BuildMail has to deal only with
  // characters that do not fit.
  charset_ = settings_.encoding.empty() ? "UTF-8" : settings_.encoding;
  if (CheckCharset(charset_, {}) == CharsetFit::kUnknown) {
    err_ << "tarvo_excel_mail: the charset '" << OneLine(charset_)
         << "' (MAIL_ENCODING) is not known to iconv; the mails of this pass go in UTF-8"
         << std::endl;
    charset_ = "UTF-8";
  }
  for (const Endpoint& e : usable) {
    if (stop != nullptr && stop->load()) break;
    RunEndpoint(e, stop);
  }
  // Runs for the chosen endpoints even after a stop or a failed endpoint, and its failures are
  // only reported. The two calls signal success differently: the first must answer 1, the second
  // anything but 0.
  for (const Endpoint& e : usable) {
    const auto purged = report_.CallNumber("fDelete_OverTime_Data", {e.wsdl, e.char_set});
    if (!purged || *purged != 1) {
      err_ << "tarvo_excel_mail: endpoint " << e.pk_no << ": fDelete_OverTime_Data failed"
           << (purged ? "" : ": " + purged.status().message()) << std::endl;
    }
    const auto cleaned = report_.CallNumber("fDelete_Excel_Temp", {e.wsdl, e.char_set});
    if (!cleaned || *cleaned == 0) {
      err_ << "tarvo_excel_mail: endpoint " << e.pk_no << ": fDelete_Excel_Temp failed"
           << (cleaned ? "" : ": " + cleaned.status().message()) << std::endl;
    }
  }
  return true;
}

}  // namespace tarvo::mailer
