// enqueue DIR [--endpoint PK_NO] [--json FILE] [--attach URL]... [FIELD=VALUE]...:
// queues a report mail at the report service of one of the installation's
// endpoints (the first one unless --endpoint names another) through the
// service's enqueue interface, for shell scripts. The job is the JSON of FILE
// ("-": standard input), or is made of the FIELD=VALUE arguments (queue
// columns, docs/report-service.md) and --attach URLs. The service checks it;
// its message is shown when it refuses. Prints the new job's PK_NO.
#include "arguments.h"
#include "base/process_state.h"
#include "command.h"
#include "installation.h"
#include "job_client.h"
#include "store/database.h"
#include "sync/socket_settings.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <iostream>
#include <iterator>

namespace tarvo::admin {
namespace {

// The URL of the endpoint with that PK_NO (the first one when empty).
std::optional<std::string> EndpointUrl(const std::string& pk_no, std::string* error) {
  auto selected = sync::SelectEndpoints();
  if (!selected) {
    *error = "the endpoint list cannot be read: " + selected.status().message();
    return std::nullopt;
  }
  const store::QueryResult& rows = *selected;
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    if (pk_no.empty() || rows.Value(i, "PK_NO").value_or("") == pk_no)
      return rows.Value(i, "WSDL").value_or("");
  }
  *error = pk_no.empty() ? "the installation has no endpoint (tarvo_admin endpoints DIR add ...)"
                         : "the installation has no endpoint " + pk_no;
  return std::nullopt;
}

// The job's JSON from --json or from the FIELD=VALUE arguments and --attach.
std::optional<std::string> JobJson(const Arguments& args, const std::vector<std::string>& attach,
                                   std::string* error) {
  const std::string file = args.Value("--json");
  if (!file.empty()) {
    if (args.positional.size() > 1 || !attach.empty()) {
      *error = "--json takes the whole job: no FIELD=VALUE or --attach beside it";
      return std::nullopt;
    }
    std::ifstream in;
    if (file != "-") in.open(file, std::ios::binary);
    std::istream& source = file == "-" ? std::cin : in;
    if (file != "-" && !in) {
      *error = "cannot read " + file;
      return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(source), std::istreambuf_iterator<char>());
  }
  nlohmann::json job = nlohmann::json::object();
  for (std::size_t i = 1; i < args.positional.size(); ++i) {
    const std::string& field = args.positional[i];
    const auto eq = field.find('=');
    if (eq == std::string::npos || eq == 0) {
      *error = "'" + field + "' is not FIELD=VALUE";
      return std::nullopt;
    }
    job[field.substr(0, eq)] = field.substr(eq + 1);
  }
  if (!attach.empty()) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& url : attach) list.push_back({{"URL", url}});
    job["ATTACHMENTS"] = std::move(list);
  }
  try {
    return job.dump();
  } catch (const nlohmann::json::type_error& e) {  // text that is not UTF-8
    *error = std::string("a value is not UTF-8 text: ") + e.what();
    return std::nullopt;
  }
}

int Run(const std::vector<std::string>& raw) {
  // --attach may come more than once; the other options once.
  std::vector<std::string> rest, attach;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == "--attach" && i + 1 < raw.size()) {
      attach.push_back(raw[++i]);
    } else if (raw[i].rfind("--attach=", 0) == 0) {
      attach.push_back(raw[i].substr(9));
    } else {
      rest.push_back(raw[i]);
    }
  }
  std::string error;
  const auto args = ParseArguments(rest, {"--endpoint", "--json"}, {}, &error);
  if (!args) return Usage(kEnqueueCommand, error);
  if (args->positional.empty()) return Usage(kEnqueueCommand, "DIR is missing");
  const auto json = JobJson(*args, attach, &error);
  if (!json) return Usage(kEnqueueCommand, error);
  const auto dir = FindInstallation(args->positional[0], &error);
  if (!dir || !OpenInstallation(*dir, &error)) return Fail(error);
  const auto endpoint = EndpointUrl(args->Value("--endpoint"), &error);
  if (!endpoint) return Fail(error);
  const auto jobs_url = JobsUrlFor(*endpoint, &error);
  if (!jobs_url) return Fail("endpoint " + *endpoint + ": " + error);
  const std::string& password = base::State().gs_Service_Password;
  if (password.empty()) return Fail("the installation has no service password (SERVICE_PASSWORD)");
  const auto answer = PostJob(*jobs_url, *json, password, &error);
  if (!answer) return Fail(error);
  const auto body = nlohmann::json::parse(answer->body, nullptr, false);
  if (answer->status == 201 && body.is_object() && body.contains("PK_NO") &&
      body["PK_NO"].is_number_integer()) {
    std::cout << body["PK_NO"].get<long long>() << std::endl;
    return kExitOk;
  }
  const std::string reason = body.is_object() && body.contains("error") && body["error"].is_string()
                                 ? body["error"].get<std::string>()
                                 : "HTTP " + std::to_string(answer->status);
  return Fail("the job was not queued: " + reason);
}

}  // namespace

const Command kEnqueueCommand = {
    "enqueue",
    "enqueue DIR [--endpoint PK_NO] [--json FILE|-] [--attach URL]... [FIELD=VALUE]...",
    "queue a report mail at an endpoint's service; prints its PK_NO",
    Run,
};

}  // namespace tarvo::admin
