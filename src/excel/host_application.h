// The spreadsheet application as a tarvo_sheet_host process (see
// host_protocol.h for what travels over its pipes).
//
// Every operation is one request and one answer. A host that stops while an
// operation runs (a macro crashed it) or does not answer in time (a macro
// hangs: it is killed after the time-out) makes that operation throw
// excel::Error naming what happened; from then on alive() is false and every
// operation throws at once, so the owner can replace the application.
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
  // Starts the host and checks that it speaks this protocol. Throws
  // excel::Error with the reason when it cannot be started.
  static std::shared_ptr<HostApplication> Start(const HostOptions& options);

  ~HostApplication() override;  // stops the host if it still runs

  void SetVisible(int locale, bool visible) override;
  void SetDisplayAlerts(int locale, bool display_alerts) override;
  Workbooks& GetWorkbooks() override { return *this; }
  std::string Version(int locale) override;
  Application& GetApplication() override { return *this; }
  automation::Variant Run(const std::string& macro, const std::vector<std::string>& args) override;
  void Quit() override;
  bool alive() const override { return alive_; }

  // State of the host, for diagnostics and tests.
  bool Visible();
  bool DisplayAlerts();
  int WorkbookCount();
  pid_t pid() const { return process_->pid(); }

 private:
  // Workbooks
  void Open(const std::string& file_name, int locale) override;
  void Add(int locale) override;
  void Close(int locale) override;

  HostApplication(HostOptions options, std::unique_ptr<HostProcess> process);
  // Sends the request; returns the answer's result fields (after "ok").
  protocol::Fields Call(const protocol::Fields& request, const std::string& what,
                        std::chrono::milliseconds timeout);
  protocol::Fields Call(const protocol::Fields& request, const std::string& what) {
    return Call(request, what, options_.call_timeout);
  }
  bool ReadFlag(std::string_view op, const std::string& what);
  [[noreturn]] void Fail(const std::string& message);

  HostOptions options_;
  std::unique_ptr<HostProcess> process_;
  bool alive_ = true;
  std::string ended_;  // how the host ended, once it has
};

}  // namespace tarvo::excel
