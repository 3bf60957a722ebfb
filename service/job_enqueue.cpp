// Credentials, the check of the JSON and the transaction of a new job.
#include "service/job_enqueue.h"

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <strings.h>

namespace tarvo::service {
namespace {

JsonAnswer Error(int status, const std::string& message) {
  // The message may quote the caller's bytes, which need not be UTF-8.
  return {status,
          nlohmann::json{{"error", message}}.dump(-1, ' ', false,
                                                  nlohmann::json::error_handler_t::replace),
          status == 401};
}

// The password of an "Authorization: Basic …" header, or nullopt.
std::optional<std::string> BasicPassword(std::string_view header) {
  constexpr std::string_view kScheme = "Basic ";
  // The length test comes first because a string_view need not end in a zero byte: strncasecmp may
  // then read the six bytes of the scheme. A header of just "Basic " has nothing to decode and
  // ends here.
  if (header.size() <= kScheme.size() ||
      strncasecmp(header.data(), kScheme.data(), kScheme.size()) != 0)
    return std::nullopt;
  std::string_view encoded = header.substr(kScheme.size());
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  while (!encoded.empty() && encoded.back() == ' ') encoded.remove_suffix(1);
  // Base64 turns four characters into at most three bytes, so a buffer of the encoded length is
  // large enough: "dTpwdw==" (8 characters) becomes "u:pw" (4 bytes), and the resize below cuts
  // the rest off.
  std::string decoded(encoded.size(), '\0');
  size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                        encoded.data(), encoded.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  decoded.resize(length);
  // The first colon ends the user name, so the password itself may hold colons: "u:a:b" gives
  // "a:b".
  const auto colon = decoded.find(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string password = decoded.substr(colon + 1);
  // A plain memset on a buffer about to die may be optimised away; sodium_memzero is not.
  sodium_memzero(decoded.data(), decoded.size());
  return password;
}

}  // namespace

int64_t InsertJob(SqlSession& session, const NewJob& job, const SecretBox* secrets) {
  SqlTransaction tx(session);
  // Services enqueueing at the same time on one PostgreSQL database take
  // turns for the next key.
  if (session.dialect() == SqlDialect::kPostgres)
    session.Run("SELECT pg_advisory_xact_lock(7318006)");
  int64_t pk = 0;
  {
    // The history counts too, because mailed and purged jobs leave the queue: with 7 as the
    // highest queued key and 12 in the history, the new key is 13. With both tables empty the
    // coalesce gives 0 and the first key is 1.
    auto highest = session.Query(
        "SELECT coalesce((SELECT max(PK_NO) FROM Excel_Param_Mas_Buffer), 0), "
        "coalesce((SELECT max(PK_NO) FROM Excel_Mail_History), 0)");
    if (highest->Next()) pk = std::max(std::stoll(highest->Text(0)), std::stoll(highest->Text(1)));
    ++pk;
  }
  // The identity column of PostgreSQL counts on its own: it is moved past the
  // key, so that inserts by other programs do not run into it.
  if (session.dialect() == SqlDialect::kPostgres) {
    // The greatest() keeps the sequence from moving back: for key 13 a sequence already at 20
    // stays at 20. One that was never used has no last value, which counts as 0.
    session.Query(
        "SELECT setval(s, greatest(?, coalesce(pg_sequence_last_value(s), 0))) FROM (SELECT "
        "pg_get_serial_sequence('excel_param_mas_buffer', 'pk_no')::regclass AS s) q",
        {pk})
        ->Next();
  }
  std::string names = "PK_NO", marks = "?";
  SqlParams values = {pk};
  // Names, marks and values grow in step, with the key first: two columns give three of each. The
  // names become part of the SQL text, so a caller that builds a NewJob itself must take them from
  // a fixed list too.
  for (const auto& column : job.columns) {
    names += ", " + column.first;  // from the fixed list of job columns
    marks += ", ?";
    values.emplace_back(column.second);
  }
  session.Run("INSERT INTO Excel_Param_Mas_Buffer (" + names + ") VALUES (" + marks + ")", values);
  for (const NewAttachment& a : job.attachments) {
    session.Run(
        "INSERT INTO Excel_Param_Attach_Buffer (MAS_PK_NO, URL, DISP_FILE_NAME, ATTACHUSER, "
        "ATTACHPWD) VALUES (?, ?, ?, ?, ?)",
        {pk, a.url, a.disp_file_name, a.attach_user,
         secrets ? secrets->Seal(a.attach_pwd) : a.attach_pwd});
  }
  tx.Commit();
  return pk;
}

// The credentials are kept by reference and must outlive the object. The pool's opener holds a
// share of the database.
JobEnqueue::JobEnqueue(std::shared_ptr<SqlDatabase> db, const CredentialCheck& credentials,
                       std::function<void()> on_queued, const SecretBox* secrets)
    : credentials_(credentials),
      on_queued_(std::move(on_queued)),
      secrets_(secrets),
      writers_([db = std::move(db)] { return db->OpenWriter(); }) {}

JsonAnswer JobEnqueue::Handle(const EnqueueRequest& request) {
  // The channel is judged before the header is decoded, so a password that came over another
  // channel is not even compared.
  if (!request.trusted_channel)
    return Error(403, "the service password is taken only over HTTPS or from this machine");
  if (!credentials_.configured())
    return Error(403, "access denied: the service has no password configured");
  auto password = BasicPassword(request.authorization);
  const bool accepted = password && credentials_.Accepts("1", *password);
  // Wiped before the branch, so that it happens for an accepted and for a refused password.
  if (password) sodium_memzero(password->data(), password->size());
  if (!accepted)
    return Error(401, "access denied: send the service password with Authorization: Basic");
  const auto job = ParseJobJson(request.body);
  if (!job) return Error(400, job.status().message());
  int64_t pk = 0;
  try {
    auto conn = writers_.Acquire();
    try {
      pk = InsertJob(*conn, *job, secrets_);
    } catch (...) {
      // A session whose insert threw is not kept for the next job. The rethrow reaches the outer
      // handler, which also turns a failed Acquire into the 500 answer.
      conn.Discard();
      throw;
    }
  } catch (const std::exception& e) {
    return Error(500, std::string("the job could not be queued: ") + e.what());
  }
  // Announced after the commit: a mail service told earlier could look at the queue before the row
  // is visible. An empty function would throw when called, hence the test.
  if (on_queued_) on_queued_();
  return {201, nlohmann::json{{"PK_NO", pk}}.dump()};
}

}  // namespace tarvo::service
