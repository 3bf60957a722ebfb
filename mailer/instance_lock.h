// One mail service per installation: an exclusive advisory lock (flock) on
// "tarvo_excel_mail.lock" in the install folder, held while the object lives.
// Two services on one installation would send every job twice.
#pragma once

#include "base/status.h"

#include <filesystem>
#include <memory>

namespace tarvo::mailer {

class InstanceLock {
 public:
  // The held lock; an I/O failure when the lock file cannot be opened or
  // another process holds the lock.
  static base::Result<std::unique_ptr<InstanceLock>> Acquire(const std::filesystem::path& file);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace tarvo::mailer
