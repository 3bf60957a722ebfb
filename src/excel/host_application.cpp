#include "excel/host_application.h"

#include <stdexcept>
#include <utility>

namespace tarvo::excel {
namespace {

using namespace std::chrono_literals;

std::string Flag(bool b) { return b ? "1" : "0"; }

std::string Seconds(std::chrono::milliseconds t) {
  const auto ms = t.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace

std::shared_ptr<HostApplication> HostApplication::Start(const HostOptions& options) {
  auto process = HostProcess::Start(options.program);
  std::shared_ptr<HostApplication> app(new HostApplication(options, std::move(process)));
  const protocol::Fields hello = app->Call({std::string(protocol::kHello)}, "the greeting");
  if (hello.size() < 2 || hello[0] != protocol::kHostName ||
      hello[1] != protocol::kProtocolVersion) {
    app->Fail(options.program + " is not a sheet host of protocol version " +
              std::string(protocol::kProtocolVersion));
  }
  return app;
}

HostApplication::HostApplication(HostOptions options, std::unique_ptr<HostProcess> process)
    : options_(std::move(options)), process_(std::move(process)) {}

HostApplication::~HostApplication() = default;  // ~HostProcess stops and reaps the host

void HostApplication::Fail(const std::string& message) {
  if (alive_) {
    ended_ = process_->Stop(0ms);
    alive_ = false;
  }
  throw Error(message);
}

protocol::Fields HostApplication::Call(const protocol::Fields& request, const std::string& what,
                                       std::chrono::milliseconds timeout) {
  if (!alive_)
    throw Error("The spreadsheet application is no longer running (the sheet host " + ended_ + ")");
  protocol::Fields answer;
  PipeStatus status;
  try {
    status = process_->Exchange(request, timeout, &answer);
  } catch (const std::length_error&) {
    throw Error("The request " + what + " is too large for the spreadsheet application (over " +
                std::to_string(protocol::kMaxBody >> 20) + " MiB)");
  }
  switch (status) {
    case PipeStatus::kOk:
      break;
    case PipeStatus::kClosed:
      // The host went away mid-call: give it a moment to be reaped so the
      // message can say how it ended.
      ended_ = process_->Stop(1000ms);
      alive_ = false;
      throw Error("The spreadsheet application stopped during " + what + " (the sheet host " +
                  ended_ + ")");
    case PipeStatus::kTimedOut:
      ended_ = process_->Stop(0ms);
      alive_ = false;
      throw Error("The spreadsheet application did not answer " + what + " within " +
                  Seconds(timeout) + "; the sheet host was stopped");
    case PipeStatus::kCorrupt:
      Fail("The spreadsheet application sent a malformed answer to " + what +
           "; the sheet host was stopped");
    case PipeStatus::kFailed:
      Fail("The connection to the spreadsheet application failed during " + what +
           "; the sheet host was stopped");
  }
  if (answer.empty()) Fail("The spreadsheet application sent an empty answer to " + what);
  if (answer[0] == protocol::kError) {
    throw Error(answer.size() > 1 ? answer[1] : "The spreadsheet application reported an error");
  }
  if (answer[0] != protocol::kOk) {
    Fail("The spreadsheet application sent an unknown answer to " + what);
  }
  answer.erase(answer.begin());
  return answer;
}

bool HostApplication::ReadFlag(std::string_view op, const std::string& what) {
  const auto r = Call({std::string(op)}, what);
  if (r.empty() || (r[0] != "1" && r[0] != "0"))
    Fail("The spreadsheet application sent a malformed answer to " + what);
  return r[0] == "1";
}

void HostApplication::SetVisible(int locale, bool visible) {
  Call({std::string(protocol::kSetVisible), std::to_string(locale), Flag(visible)}, "Visible");
}

void HostApplication::SetDisplayAlerts(int locale, bool display_alerts) {
  Call({std::string(protocol::kSetDisplayAlerts), std::to_string(locale), Flag(display_alerts)},
       "DisplayAlerts");
}

bool HostApplication::Visible() { return ReadFlag(protocol::kGetVisible, "Visible"); }

bool HostApplication::DisplayAlerts() {
  return ReadFlag(protocol::kGetDisplayAlerts, "DisplayAlerts");
}

int HostApplication::WorkbookCount() {
  const auto r = Call({std::string(protocol::kCount)}, "Workbooks.Count");
  if (r.empty()) Fail("The spreadsheet application sent a malformed answer to Workbooks.Count");
  try {
    return std::stoi(r[0]);
  } catch (const std::exception&) {
    Fail("The spreadsheet application sent a malformed answer to Workbooks.Count");
  }
}

std::string HostApplication::Version(int locale) {
  const auto r = Call({std::string(protocol::kVersion), std::to_string(locale)}, "Version");
  if (r.empty()) Fail("The spreadsheet application sent a malformed answer to Version");
  return r[0];
}

automation::Variant HostApplication::Run(const std::string& macro,
                                         const std::vector<std::string>& args) {
  protocol::Fields request{std::string(protocol::kRun), macro};
  request.insert(request.end(), args.begin(), args.end());
  const auto r = Call(request, "Run \"" + macro + "\"", options_.run_timeout);
  auto value = protocol::ReadVariant(r, 0);
  if (!value) Fail("The spreadsheet application sent a malformed result for Run \"" + macro + "\"");
  return *value;
}

void HostApplication::Quit() {
  if (!alive_) return;  // a stopped host has nothing left to quit
  Call({std::string(protocol::kQuit)}, "Quit");
  ended_ = process_->Stop(2000ms);
  alive_ = false;
}

void HostApplication::Open(const std::string& file_name, int locale) {
  Call({std::string(protocol::kOpen), std::to_string(locale), file_name}, "Workbooks.Open");
}

void HostApplication::Add(int locale) {
  Call({std::string(protocol::kAdd), std::to_string(locale)}, "Workbooks.Add");
}

void HostApplication::Close(int locale) {
  Call({std::string(protocol::kClose), std::to_string(locale)}, "Workbooks.Close");
}

}  // namespace tarvo::excel
