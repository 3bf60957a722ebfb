// Credentials, the check of the JSON and the transaction of a new job.
#include "service/job_enqueue.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <strings.h>

namespace tarvo::service {
namespace {

JsonAnswer Error(int status, const std::string& message) {
  return {status, nlohmann::json{{"error", message}}.dump(), status == 401};
}

// The password of an "Authorization: Basic …" header, or nullopt.
std::optional<std::string> BasicPassword(std::string_view header) {
  constexpr std::string_view kScheme = "Basic ";
  if (header.size() <= kScheme.size() ||
      strncasecmp(header.data(), kScheme.data(), kScheme.size()) != 0)
    return std::nullopt;
  std::string_view encoded = header.substr(kScheme.size());
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  while (!encoded.empty() && encoded.back() == ' ') encoded.remove_suffix(1);
  std::string decoded(encoded.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                        encoded.data(), encoded.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  decoded.resize(length);
  const auto colon = decoded.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string password = decoded.substr(colon + 1);
  sodium_memzero(decoded.data(), decoded.size());
  return password;
}

}  // namespace

int64_t InsertJob(Connection& conn, const NewJob& job) {
  Transaction tx(conn);
  Statement next(conn,
                 "SELECT max(coalesce((SELECT max(PK_NO) FROM Excel_Param_Mas_Buffer), 0), "
                 "coalesce((SELECT max(PK_NO) FROM Excel_Mail_History), 0)) + 1");
  next.Step();
  const int64_t pk = next.Int(0);
  std::string names = "PK_NO", marks = "?";
  for (const auto& column : job.columns) {
    names += ", " + column.first;  // from the fixed list of job columns
    marks += ", ?";
  }
  Statement insert(
      conn, "INSERT INTO Excel_Param_Mas_Buffer (" + names + ") VALUES (" + marks + ")");
  insert.Bind(1, pk);
  int index = 2;
  for (const auto& column : job.columns) insert.Bind(index++, column.second);
  insert.Step();
  Statement attach(conn,
                   "INSERT INTO Excel_Param_Attach_Buffer (MAS_PK_NO, URL, DISP_FILE_NAME, "
                   "ATTACHUSER, ATTACHPWD) VALUES (?, ?, ?, ?, ?)");
  for (const NewAttachment& a : job.attachments) {
    attach.Reset();
    attach.Bind(1, pk)
        .Bind(2, a.url)
        .Bind(3, a.disp_file_name)
        .Bind(4, a.attach_user)
        .Bind(5, a.attach_pwd);
    attach.Step();
  }
  tx.Commit();
  return pk;
}

JobEnqueue::JobEnqueue(std::string db_path, const CredentialCheck& credentials,
                       std::function<void()> on_queued)
    : credentials_(credentials),
      on_queued_(std::move(on_queued)),
      writers_([path = std::move(db_path)] {
        Connection conn = Connection::Open(path, Connection::Mode::kReadWrite);
        conn.Exec("PRAGMA synchronous=NORMAL");
        return conn;
      }) {}

JsonAnswer JobEnqueue::Handle(const EnqueueRequest& request) {
  if (!request.trusted_channel)
    return Error(403, "the service password is taken only over HTTPS or from this machine");
  if (!credentials_.configured())
    return Error(403, "access denied: the service has no password configured");
  auto password = BasicPassword(request.authorization);
  const bool accepted = password && credentials_.Accepts("1", *password);
  if (password) sodium_memzero(password->data(), password->size());
  if (!accepted)
    return Error(401, "access denied: send the service password with Authorization: Basic");
  std::string error;
  const auto job = ParseJobJson(request.body, &error);
  if (!job) return Error(400, error);
  int64_t pk = 0;
  try {
    auto conn = writers_.Acquire();
    try {
      pk = InsertJob(*conn, *job);
    } catch (...) {
      conn.Discard();
      throw;
    }
  } catch (const std::exception& e) {
    return Error(500, std::string("the job could not be queued: ") + e.what());
  }
  if (on_queued_) on_queued_();
  return {201, nlohmann::json{{"PK_NO", pk}}.dump()};
}

}  // namespace tarvo::service
