// The spreadsheet application as a tarvo_sheet_host process (see
// host_protocol.h for what travels over its pipes).
//
// Every operation is one request and one answer. A host that stops while an
// operation runs (a macro crashed it) or does not answer in time (a macro
// hangs: it is killed after the time-out) makes that operation fail with a
// description of what happened; from then on alive() is false and every
// operation fails at once, so the owner can replace the application.
// Not thread-safe: one caller at a time.
#pragma once

#include "excel/application.h"
#include "excel/host_process.h"

#include <chrono>
#include <memory>
#include <string>

namespace tarvo::excel {

struct HostOptions {
  // The tarvo_sheet_host program to start.
  std::string program;
  // Longest wait for the answer to any operation but Run.
  std::chrono::milliseconds call_timeout = std::chrono::seconds(60);
  // Longest wait for a macro started by Run.
  std::chrono::milliseconds run_timeout = std::chrono::minutes(10);
};

class HostApplication final : public Application, private Workbooks {
 public:
  // Starts the host and checks that it speaks this protocol. A failure with
  // the reason when it cannot be started.
  static base::Result<std::shared_ptr<HostApplication>> Start(const HostOptions& options);

  ~HostApplication() override;  // stops the host if it still runs

  base::Status SetVisible(int locale, bool visible) override;
  base::Status SetDisplayAlerts(int locale, bool display_alerts) override;
  Workbooks& GetWorkbooks() override { return *this; }
  base::Result<std::string> Version(int locale) override;
  Application& GetApplication() override { return *this; }
  base::Result<automation::Variant> Run(const std::string& macro,
                                        const std::vector<std::string>& args) override;
  base::Status Quit() override;
  bool alive() const override { return alive_; }

  // State of the host, for diagnostics and tests.
  base::Result<bool> Visible();
  base::Result<bool> DisplayAlerts();
  base::Result<int> WorkbookCount();
  pid_t pid() const { return process_->pid(); }

 private:
  // Workbooks
  base::Status Open(const std::string& file_name, int locale) override;
  base::Status Add(int locale) override;
  base::Status Close(int locale) override;

  HostApplication(HostOptions options, std::unique_ptr<HostProcess> process);
  // Sends the request; the answer's result fields (after "ok"), or the
  // failure of the exchange or the host's "error" answer. `what` names the
  // operation in the failure's description.
  base::Result<protocol::Fields> Call(const protocol::Fields& request, const std::string& what,
                                      std::chrono::milliseconds timeout);
  base::Result<protocol::Fields> Call(const protocol::Fields& request, const std::string& what) {
    return Call(request, what, options_.call_timeout);
  }
  // Call without result fields.
  base::Status Send(const protocol::Fields& request, const std::string& what);
  base::Result<bool> ReadFlag(std::string_view op, const std::string& what);
  // Stops the host (it is out of step with this client or gone) and gives
  // `failure`.
  base::Status Fail(base::Status failure);

  HostOptions options_;
  std::unique_ptr<HostProcess> process_;
  bool alive_ = true;
  std::string ended_;  // how the host ended, once it has
};

}  // namespace tarvo::excel
