// endpoints DIR [add PK_NO URL CHARSET | remove PK_NO]: the installation's
// endpoint list (Excel_WSDL) without a display. A change leaves the table as a
// save of the endpoint dialog leaves it: one row per endpoint in PK_NO order
// (PK_NO 1 to 100, the dialog's grid rows), the language "ENGLISH" when none
// is given; then the socket settings are published to every endpoint and the
// first endpoint becomes the WSDL setting, with the publication's messages on
// standard error.
#include "arguments.h"
#include "base/process_state.h"
#include "command.h"
#include "installation.h"
#include "store/database.h"
#include "store/settings.h"
#include "store/sql_text.h"
#include "sync/socket_settings.h"

#include <algorithm>
#include <iostream>

namespace tarvo::admin {
namespace {

constexpr int kMaxEndpoints = 100;  // rows of the endpoint dialog's grid

struct Endpoint {
  int pk_no = 0;
  std::string wsdl;
  std::string char_set;
};

std::string TrimSpaces(const std::string& s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

bool HasControl(const std::string& s) {
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The rows in table order; fails with the reason the list cannot be read.
base::Result<std::vector<Endpoint>> Load() {
  auto selected = sync::SelectEndpoints();
  if (!selected) {
    return base::Status::Io("the endpoint list cannot be read: " + selected.status().message());
  }
  const store::QueryResult& rows = *selected;
  std::vector<Endpoint> out;
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    Endpoint e;
    const std::string pk = rows.Value(i, "PK_NO").value_or("");
    e.pk_no = store::IsWholeNumber(pk) && pk.size() < 10 ? std::stoi(pk) : 0;
    e.wsdl = rows.Value(i, "WSDL").value_or("");
    e.char_set = rows.Value(i, "CHAR_SET").value_or("");
    out.push_back(std::move(e));
  }
  return out;
}

// Replaces the table by `list` in one transaction, with the statements of the
// endpoint dialog's save.
base::Status Store(std::vector<Endpoint> list) {
  std::sort(list.begin(), list.end(),
            [](const Endpoint& a, const Endpoint& b) { return a.pk_no < b.pk_no; });
  if (!store::fExecute_SQL("begin immediate")) {
    return base::Status::Io(
        "the endpoint list cannot be changed: the database is busy or "
        "read-only");
  }
  bool ok = store::fExecute_SQL("delete from Excel_WSDL");
  for (const Endpoint& e : list) {
    if (!ok) break;
    ok = store::fExecute_SQL(std::string("insert into Excel_WSDL(") +
                             "PK_NO,WSDL,CHAR_SET) values(" + std::to_string(e.pk_no) + ",'" +
                             store::DoubleQuotes(e.wsdl) + "','" +
                             store::DoubleQuotes(e.char_set) + "')");
  }
  if (!ok || !store::fExecute_SQL("commit")) {
    (void)store::fExecute_SQL("rollback");
    return base::Status::Io(
        "the endpoint list cannot be stored; it is left as it was (see the "
        "log)");
  }
  return {};
}

// What the endpoint dialog does after its save: publish, then the first
// endpoint becomes current and the WSDL setting.
void Publish() {
  base::ProcessState& state = base::State();
  state.gs_Socket_Server = store::fRead_Setting("MAIL_SOCKET_SERVER");
  state.gs_Socket_Port = store::fRead_Setting("MAIL_SOCKET_PORT");
  sync::fSave_Socket_Setting();
  const auto list = Load();
  if (list && !list->empty()) {
    state.gs_WSDL = list->front().wsdl;
    store::fSave_Setting("WSDL", list->front().wsdl);
  }
}

int List(const std::vector<Endpoint>& list) {
  std::size_t width = 8;
  for (const Endpoint& e : list) width = std::max(width, e.char_set.size());
  std::cout << "PK_NO  " << "CHAR_SET" << std::string(width + 2 - 8, ' ') << "WSDL\n";
  for (const Endpoint& e : list) {
    const std::string pk = std::to_string(e.pk_no);
    std::cout << pk << std::string(pk.size() < 7 ? 7 - pk.size() : 1, ' ') << e.char_set
              << std::string(width + 2 - e.char_set.size(), ' ') << e.wsdl << '\n';
  }
  return kExitOk;
}

std::optional<int> ParsePkNo(const std::string& text) {
  if (!store::IsWholeNumber(text) || text.size() > 3) return std::nullopt;
  const int n = std::stoi(text);
  if (n < 1 || n > kMaxEndpoints) return std::nullopt;
  return n;
}

int RunEndpoints(const std::vector<std::string>& args) {
  const auto parsed = ParseArguments(args, {}, {});
  if (!parsed) return Usage(kEndpointsCommand, parsed.status().message());
  const auto& pos = parsed->positional;
  const std::string action = pos.size() > 1 ? pos[1] : "";
  if (pos.empty() || (action.empty() && pos.size() != 1) ||
      (action == "add" && pos.size() != 5) || (action == "remove" && pos.size() != 3) ||
      (!action.empty() && action != "add" && action != "remove")) {
    return Usage(kEndpointsCommand, "DIR, then nothing, add PK_NO URL CHARSET or remove PK_NO");
  }
  std::optional<int> pk_no;
  if (!action.empty()) {
    pk_no = ParsePkNo(pos[2]);
    if (!pk_no) {
      return Usage(kEndpointsCommand, "PK_NO must be a whole number from 1 to " +
                                          std::to_string(kMaxEndpoints) + ", not '" + pos[2] +
                                          "'");
    }
  }
  if (const auto dir = FindAndOpenInstallation(pos[0]); !dir) return Fail(dir.status().message());
  if (!store::fOpen_DB()) {
    return Fail("the working database " + store::WorkingDbPath() + " cannot be opened");
  }
  auto list = Load();
  if (!list) return Fail(list.status().message());
  if (action.empty()) return List(*list);

  const auto same = [&](const Endpoint& e) { return e.pk_no == *pk_no; };
  if (action == "add") {
    const std::string url = TrimSpaces(pos[3]);
    std::string language = TrimSpaces(pos[4]);
    if (url.empty() || HasControl(url) || HasControl(language)) {
      return Usage(kEndpointsCommand, "URL must be one line that is not empty; CHARSET one line");
    }
    if (std::any_of(list->begin(), list->end(), same)) {
      return Fail("there is an endpoint " + std::to_string(*pk_no) +
                  " already; remove it first (tarvo_admin endpoints DIR remove " +
                  std::to_string(*pk_no) + ")");
    }
    list->push_back({*pk_no, url, language.empty() ? std::string("ENGLISH") : language});
  } else {
    const auto before = list->size();
    list->erase(std::remove_if(list->begin(), list->end(), same), list->end());
    if (list->size() == before) return Fail("there is no endpoint " + std::to_string(*pk_no));
  }
  if (const base::Status stored = Store(*list); !stored) return Fail(stored.message());
  std::cerr << "tarvo_admin: endpoint " << *pk_no << (action == "add" ? " added" : " removed")
            << "; publishing the socket settings to every endpoint\n";
  if (list->empty()) {
    std::cerr << "tarvo_admin: warning: no endpoint is left; the mail service has nothing to "
                 "work on\n";
  }
  Publish();
  return kExitOk;
}

}  // namespace

const Command kEndpointsCommand{
    "endpoints", "endpoints DIR [add PK_NO URL CHARSET | remove PK_NO]",
    "lists the endpoints, or adds or removes one (then publishes the socket settings)",
    RunEndpoints};

}  // namespace tarvo::admin
