#include "service/attachment_secrets.h"

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace tarvo::service {
namespace {
constexpr int kCheckpointAttempts = 20;
constexpr std::chrono::milliseconds kCheckpointPause{50};
}  // namespace

int64_t SealStoredSecrets(SqlSession& session, const SecretBox& box) {
  const std::string prefix(kSealedPrefix);
  SqlTransaction tx(session);
  std::vector<std::pair<std::string, std::string>> clear;  // PK_NO, password
  {
    auto rows = session.Query(
        "SELECT PK_NO, ATTACHPWD FROM Excel_Param_Attach_Buffer WHERE ATTACHPWD <> '' AND "
        "substr(ATTACHPWD, 1, ?) <> ?" + std::string(session.ForUpdate()),
        {static_cast<int64_t>(prefix.size()), prefix});
    while (rows->Next()) clear.emplace_back(rows->Text(0), rows->Text(1));
  }
  for (const auto& [key, password] : clear)
    session.Run("UPDATE Excel_Param_Attach_Buffer SET ATTACHPWD = ? WHERE PK_NO = ?",
                {box.Seal(password), std::stoll(key)});
  const int64_t history =
      session.Run("UPDATE Excel_Attach_History SET ATTACHPWD = '' WHERE ATTACHPWD <> ''");
  tx.Commit();
  if ((!clear.empty() || history > 0) && session.dialect() == SqlDialect::kSqlite) {
    // The log still holds the pages as they were; a reader in the middle of
    // a read keeps the checkpoint from finishing, so it is tried a few times.
    for (int attempt = 0; attempt < kCheckpointAttempts; ++attempt) {
      auto result = session.Query("PRAGMA wal_checkpoint(TRUNCATE)");
      if (result->Next() && result->Text(0) == "0") break;
      std::this_thread::sleep_for(kCheckpointPause);
    }
  }
  return static_cast<int64_t>(clear.size());
}

}  // namespace tarvo::service
