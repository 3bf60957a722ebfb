// check DIR [--outbox DIR]: what works and what does not, as the
// installation's owner sees it. One line per check: what was checked, ok or
// FAIL, and the details. Exit status 0 only when every check passed.
#include "arguments.h"
#include "automation/error.h"
#include "base/process_state.h"
#include "command.h"
#include "installation.h"
#include "mail_settings.h"
#include "smtp_probe.h"
#include "store/database.h"
#include "store/secret_box.h"
#include "store/settings.h"
#include "sync/socket_settings.h"
#include "tarvo/clsws_zuRPT_OC4J.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <unistd.h>

namespace tarvo::admin {
namespace {

namespace fs = std::filesystem;

// One printed line. The checks return their failures in here rather than stopping, so the later
// checks still run.
struct Row {
  std::string what;
  bool ok = false;
  std::string detail;
};

// The query the endpoint dialog sends for its language list: harmless, and
// carries the service password.
constexpr char kCredentialQuery[] = "select char_set from excel_charset";

// Collects two kinds of trouble: codes with no value at all, and secrets that are stored but read
// back empty. MAIL_FROM, MAIL_FILE_PATH and MODEL_PATH are required in both modes,
// MAIL_SMTP_SERVER when there is no outbox, MAIL_USER when a login is asked for.
Row CheckSettings(bool outbox) {
  std::vector<std::string> missing;
  std::vector<const char*> required = {"MAIL_FROM", "MAIL_FILE_PATH", "MODEL_PATH"};
  if (!outbox) required.push_back("MAIL_SMTP_SERVER");
  const bool login = store::fRead_Setting("MAIL_NEED_CHECK") == "Y";
  if (login) required.push_back("MAIL_USER");
  for (const char* code : required) {
    if (store::fRead_Setting(code).empty()) missing.push_back(code);
  }
  // Looks at the stored row directly, past fRead_Setting, to tell a secret that cannot be opened
  // from one that was never set. code is joined into the SQL text, so it must stay one of the
  // fixed names below.
  auto stored_secret = [](const char* code) {
    auto rows = store::QueryRows(std::string("select Setting_Value from Excel_Settings where "
                                             "Setting_Code = '") + code + "'");
    return rows && !rows->rows.empty() && rows->rows.front().front() &&
           !rows->rows.front().front()->empty();
  };
  std::vector<std::string> unreadable;
  // The second member says whether the secret is needed: MAIL_PASSWORD with a login,
  // SERVICE_PASSWORD unless the environment variable is set.
  const std::pair<const char*, bool> secrets[] = {
      {"MAIL_PASSWORD", login},
      {"SERVICE_PASSWORD", std::getenv(base::kServicePasswordEnv) == nullptr}};
  for (const auto& [code, needed] : secrets) {
    if (!needed) continue;
    if (!store::fRead_Setting(code).empty()) continue;
    (stored_secret(code) ? unreadable : missing).push_back(code);
  }
  Row row{"settings complete", missing.empty() && unreadable.empty(), ""};
  auto join = [](const std::vector<std::string>& v) {
    std::string s;
    for (const auto& x : v) s += (s.empty() ? "" : ", ") + x;
    return s;
  };
  if (!missing.empty()) row.detail = "not set: " + join(missing);
  if (!unreadable.empty()) {
    row.detail += (row.detail.empty() ? "" : "; ") + join(unreadable) +
                  " cannot be opened with this user's key (store it again with tarvo_admin set)";
  }
  return row;
}

// Tries the endpoints one by one with two calls each: the version shows that the service answers,
// the query that it takes the service password. Having no endpoint at all counts as a failure, so
// an empty list cannot pass.
std::vector<Row> CheckEndpoints() {
  std::vector<Row> rows;
  auto selected = sync::SelectEndpoints();
  if (!selected) return {{"endpoints", false, selected.status().message()}};
  const store::QueryResult& list = *selected;
  if (list.rows.empty()) {
    return {{"endpoints", false, "none is configured (tarvo_admin endpoints DIR add ...)"}};
  }
  base::ProcessState& state = base::State();
  clsws_zuRPT_OC4J client;
  for (std::size_t i = 0; i < list.rows.size(); ++i) {
    const std::string wsdl = list.Value(i, "WSDL").value_or("");
    Row row{"endpoint " + list.Value(i, "PK_NO").value_or("?") + " " + wsdl, false, ""};
    // Set before the two calls, since client is one object for the whole loop and is not handed
    // the address itself.
    state.gs_WSDL = wsdl;
    const std::string version = client.wsm_Version();
    std::string refusal;  // why the credential call failed
    // The answer is thrown away; an exception is what marks a refusal. The call is made even when
    // version is empty, because its message then goes into the "not reachable" detail.
    try {
      (void)client.wsm_Get_RstZipUnicode(kCredentialQuery, "0", "0", "");
    } catch (const automation::AutomationError& e) {
      refusal = e.description().empty() ? "error " + std::to_string(e.number()) : e.description();
    } catch (const std::exception& e) {
      refusal = e.what();
    }
    if (version.empty()) {
      row.detail = "not reachable" + (refusal.empty() ? std::string() : ": " + refusal);
    } else {
      row.ok = refusal.empty();
      row.detail = "version " + version + "; service password " +
                   (refusal.empty() ? std::string("accepted") : "not accepted: " + refusal);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Reads the mail settings from the store and lets ProbeSmtp try them. Extra settings that cannot
// be applied fail the check before the probe is started.
Row CheckSmtp(bool outbox) {
  if (outbox) return {"SMTP server", true, "not used (--outbox)"};
  mailer::MailSettings settings;
  mailer::SmtpSettings& s = settings.smtp;
  s.server = store::fRead_Setting("MAIL_SMTP_SERVER");
  s.port = store::fRead_Setting("MAIL_SMTP_PORT");
  s.need_login = store::fRead_Setting("MAIL_NEED_CHECK") == "Y";
  s.user = store::fRead_Setting("MAIL_USER");
  s.password = store::fRead_Setting("MAIL_PASSWORD");
  // The TLS policy as the mail service reads it.
  std::map<std::string, std::string> extra;
  for (const std::string& code : mailer::ExtraSettingCodes()) {
    const std::string value = store::fRead_Setting(code);
    if (!value.empty()) extra[code] = value;
  }
  if (const auto applied = mailer::ApplyExtraSettings(extra, &settings); !applied) {
    return {"SMTP server", false, applied.message()};
  }
  // Set after the extra settings, so that these limits hold for the probe whatever was configured.
  s.connect_timeout_s = 10;
  s.timeout_s = 30;
  const mailer::SmtpProbeResult p = mailer::ProbeSmtp(s);
  Row row{"SMTP server " + (p.url.empty() ? s.server : p.url), p.passed, ""};
  if (!p.reachable) {
    row.detail = "not reachable: " + p.detail;
    return row;
  }
  row.detail = std::string("reachable; TLS ") + (p.tls ? "yes" : "no");
  using Login = mailer::SmtpProbeResult::Login;
  // A login result other than these two adds nothing here; p.detail follows when the probe did not
  // pass.
  if (p.login == Login::kAccepted) row.detail += "; login accepted";
  if (p.login == Login::kNotNeeded) row.detail += "; no login (MAIL_NEED_CHECK is not Y)";
  if (!p.passed) row.detail += "; " + p.detail;
  for (const std::string& note : p.notes) row.detail += "; " + note;
  return row;
}

// Writable: a hidden file can be made and removed there.
Row CheckFolder(const std::string& what, const std::string& folder, bool may_be_missing) {
  Row row{what + " " + folder, false, ""};
  if (folder.empty()) {
    row.detail = "not set";
    return row;
  }
  std::error_code ec;
  fs::path probe_in = folder;
  if (!fs::is_directory(folder, ec)) {
    // With may_be_missing the parent is tested instead: for a missing /srv/outbox the probe file
    // goes into /srv. detail then already holds a text, which is why the later ones are appended.
    if (!may_be_missing || !fs::is_directory(fs::path(folder).parent_path(), ec)) {
      row.detail = "not a folder";
      return row;
    }
    probe_in = fs::path(folder).parent_path();
    row.detail = "missing; it is made at the first mail; ";
  }
  std::string name = (probe_in / ".tarvo-check.XXXXXX").string();
  // Making a real file also finds a read-only file system, which permission bits do not show.
  // mkstemp puts the chosen name into name, so unlink removes that very file.
  const int fd = ::mkstemp(name.data());
  if (fd < 0) {
    row.detail += std::string("not writable: ") + std::strerror(errno);
    return row;
  }
  ::close(fd);
  ::unlink(name.c_str());
  row.ok = true;
  row.detail += "writable";
  return row;
}

int RunCheck(const std::vector<std::string>& args) {
  const auto parsed = ParseArguments(args, {"--outbox"}, {});
  if (!parsed) return Usage(kCheckCommand, parsed.status().message());
  if (parsed->positional.size() != 1) return Usage(kCheckCommand, "one DIR is needed");
  // The installation is opened first, then the working database; the checks below read their
  // settings through the store.
  if (const auto dir = FindAndOpenInstallation(parsed->positional[0]); !dir) {
    return Fail(dir.status().message());
  }
  if (!store::fOpen_DB()) {
    return Fail("the working database " + store::WorkingDbPath() + " cannot be opened");
  }
  // Empty means not given, since ParseArguments refuses an empty value.
  const std::string outbox = parsed->Value("--outbox");
  std::vector<Row> rows = {CheckSettings(!outbox.empty())};
  for (Row& r : CheckEndpoints()) rows.push_back(std::move(r));
  rows.push_back(CheckSmtp(!outbox.empty()));
  rows.push_back(CheckFolder("report folder", store::fRead_Setting("MAIL_FILE_PATH"), false));
  if (!outbox.empty()) rows.push_back(CheckFolder("outbox folder", outbox, true));
  std::size_t width = 0;
  for (const Row& r : rows) width = std::max(width, r.what.size());
  bool all = true;
  for (const Row& r : rows) {
    all = all && r.ok;
    // width is the longest label, so the padding is at least 2: with 17 as the longest, the 11
    // characters of "SMTP server" get 17 + 2 - 11 = 8 blanks.
    std::cout << r.what << std::string(width + 2 - r.what.size(), ' ') << (r.ok ? "ok  " : "FAIL")
              << "  " << r.detail << '\n';
  }
  std::cout << (all ? "every check passed" : "some checks failed") << '\n';
  return all ? kExitOk : kExitFailed;
}

}  // namespace

const Command kCheckCommand{
    "check", "check DIR [--outbox DIR]",
    "checks the settings, every endpoint, the SMTP server and the folders; exit 0 when all pass",
    RunCheck};

}  // namespace tarvo::admin
