// A running tarvo_sheet_host process and the two pipes to it: requests go to
// its standard input, answers come from its standard output.
//
// The host never outlives its client: it dies with the thread that started it
// (PR_SET_PDEATHSIG) and ends when its request pipe closes; the destructor
// closes both pipes, waits briefly and then kills and reaps the process.
// Not thread-safe: one caller at a time.
#pragma once

#include "base/status.h"
#include "excel/host_protocol.h"
#include "excel/pipe_io.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tarvo::excel {

class HostProcess {
 public:
  // Starts program with no arguments. An I/O failure with the reason when it
  // cannot be started (missing file, not executable, no resources).
  static base::Result<std::unique_ptr<HostProcess>> Start(const std::string& program);

  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Sends one request frame (protocol::EncodeFrame) and waits for its answer,
  // both within timeout. On kOk *answer holds the answer's fields; any other
  // status leaves the process as it is (and the pipes out of step: the caller
  // stops it).
  [[nodiscard]] PipeStatus Exchange(const std::string& request_frame,
                                    std::chrono::milliseconds timeout, protocol::Fields* answer);

  // Closes the pipes, waits up to grace for the process to end by itself,
  // then kills it; reaps it either way. Returns how it ended, e.g. "exited
  // with code 0" or "killed by signal 11 (Segmentation fault)". Later calls
  // return the same.
  std::string Stop(std::chrono::milliseconds grace);

  // True while the process has not been reaped and has not ended.
  bool Running();

 private:
  HostProcess(pid_t pid, int to_host, int from_host);
  void ClosePipes();
  bool Reap(bool block);

  pid_t pid_;
  int to_host_;
  int from_host_;
  std::optional<std::string> ended_;  // set once reaped
};

}  // namespace tarvo::excel
