// The enqueue interface for business programs, independent of the HTTP
// layer: POST /tarvo_WebService/jobs with a job as JSON (job_json.h) in, an
// HTTP status and a JSON body out.
//
//   201 {"PK_NO": 1234}                    the job is queued
//   400 {"error": "unknown field 'MAIL_T0'"}
//   401 {"error": "…"}                     no or wrong service password (ask with
//                                          WWW-Authenticate: Basic)
//   403 {"error": "…"}                     not over HTTPS or loopback, or no password set
//   500 {"error": "…"}                     the job could not be written
//
// The service password travels as the password of an "Authorization: Basic"
// header (the user name is not looked at), and only over a channel the HTTP
// layer vouches for: HTTPS, or a connection from this machine (loopback).
// The job and its attachments are written in one transaction, so a refused
// or failed job leaves nothing behind. A queued job is announced through
// `on_queued` (the mail notifier).
//
// Thread-safe: Handle may run on many threads; each takes its own connection.
#pragma once

#include "service/credentials.h"
#include "service/job_json.h"
#include "service/database.h"
#include "service/secret_box.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tarvo::service {

inline constexpr const char* kJobsPath = "/tarvo_WebService/jobs";

struct EnqueueRequest {
  std::string_view body;
  std::string_view authorization;  // the Authorization header; empty when absent
  bool trusted_channel = false;    // over HTTPS, or from a loopback address
};

struct JsonAnswer {
  int status;
  std::string body;  // application/json
  bool ask_credentials = false;  // 401: send WWW-Authenticate: Basic realm="tarvo_WebService"
};

// Writes the job and its attachments in one transaction; answers its PK_NO.
// The key is above every key the queue or its history has held, so a mail
// service, which fetches the jobs after the last one it handled, never
// passes it by. With secrets, the attachment passwords are written sealed.
// Throws SqlError (nothing written).
int64_t InsertJob(SqlSession& session, const NewJob& job, const SecretBox* secrets = nullptr);

class JobEnqueue {
 public:
  // secrets (when given) seals the attachment passwords; it must outlive
  // the object.
  JobEnqueue(std::shared_ptr<SqlDatabase> db, const CredentialCheck& credentials,
             std::function<void()> on_queued, const SecretBox* secrets = nullptr);

  // Never throws.
  JsonAnswer Handle(const EnqueueRequest& request);

 private:
  const CredentialCheck& credentials_;
  std::function<void()> on_queued_;
  const SecretBox* secrets_;
  SessionPool writers_;
};

}  // namespace tarvo::service
