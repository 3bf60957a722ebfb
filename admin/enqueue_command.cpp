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
base::Result<std::string> EndpointUrl(const std::string& pk_no) {
  auto selected = sync::SelectEndpoints();
  if (!selected) {
    return base::Status::Io("the endpoint list cannot be read: " + selected.status().message());
  }
  const store::QueryResult& rows = *selected;
  for (std::size_t i = 0; i < rows.rows.size(); ++i) {
    if (pk_no.empty() || rows.Value(i, "PK_NO").value_or("") == pk_no)
      return rows.Value(i, "WSDL").value_or("");
  }
  return base::Status::NotFound(
      pk_no.empty() ? "the installation has no endpoint (tarvo_admin endpoints DIR add ...)"
                    : "the installation has no endpoint " + pk_no);
}

// The job's JSON from --json or from the FIELD=VALUE arguments and --attach.
base::Result<std::string> JobJson(const Arguments& args, const std::vector<std::string>& attach) {
  const std::string file = args.Value("--json");
  if (!file.empty()) {
    if (args.positional.size() > 1 || !attach.empty()) {
      return base::Status::InvalidArgument(
          "--json takes the whole job: no FIELD=VALUE or --attach beside it");
    }
    std::ifstream in;
    if (file != "-") in.open(file, std::ios::binary);
    std::istream& source = file == "-" ? std::cin : in;
    if (file != "-" && !in) return base::Status::Io("cannot read " + file);
    return std::string(std::istreambuf_iterator<char>(source), std::istreambuf_iterator<char>());
  }
  nlohmann::json job = nlohmann::json::object();
  for (std::size_t i = 1; i < args.positional.size(); ++i) {
    const std::string& field = args.positional[i];
    const auto eq = field.find('=');
    if (eq == std::string::npos || eq == 0) {
      return base::Status::InvalidArgument("'" + field + "' is not FIELD=VALUE");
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
    return base::Status::InvalidArgument(std::string("a value is not UTF-8 text: ") + e.what());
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
  const auto args = ParseArguments(rest, {"--endpoint", "--json"}, {});
  if (!args) return Usage(kEnqueueCommand, args.status().message());
  if (args->positional.empty()) return Usage(kEnqueueCommand, "DIR is missing");
  const auto json = JobJson(*args, attach);
  if (!json) return Usage(kEnqueueCommand, json.status().message());
  if (const auto dir = FindAndOpenInstallation(args->positional[0]); !dir) {
    return Fail(dir.status().message());
  }
  const auto endpoint = EndpointUrl(args->Value("--endpoint"));
  if (!endpoint) return Fail(endpoint.status().message());
  const auto jobs_url = JobsUrlFor(*endpoint);
  if (!jobs_url) return Fail("endpoint " + *endpoint + ": " + jobs_url.status().message());
  const std::string& password = base::State().gs_Service_Password;
  if (password.empty()) return Fail("the installation has no service password (SERVICE_PASSWORD)");
  const auto answer = PostJob(*jobs_url, *json, password);
  if (!answer) return Fail(answer.status().message());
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
