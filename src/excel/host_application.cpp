/*
 * Drives the sheet host by turning each operation into a list of text fields, sending it through
 * Call and checking the fields that come back. Call sorts the outcome: a refusal by the host
 * leaves it running, while a lost, late or malformed answer ends it. Operations that read results
 * check them again and end the host through Fail when they make no sense. Once alive_ is false it
 * stays false, and ended_ holds the text that later calls put in their failures.
 */
#include "excel/host_application.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <utility>

namespace tarvo::excel {
namespace {

using namespace std::chrono_literals;

std::string Flag(bool b) { return b ? "1" : "0"; }

// Whole seconds are shown as such, anything else in milliseconds: 60000 gives "60 s", 1500 gives
// "1500 ms".
std::string Seconds(std::chrono::milliseconds t) {
  const auto ms = t.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace

// The constructor is private, so std::make_shared could not reach it. The greeting is an ordinary
// Call under call_timeout; if it fails, dropping `app` destroys the process object, which stops
// the host.
base::Result<std::shared_ptr<HostApplication>> HostApplication::Start(const HostOptions& options) {
  base::Result<std::unique_ptr<HostProcess>> process = HostProcess::Start(options.program);
  if (!process) return process.status();
  std::shared_ptr<HostApplication> app(new HostApplication(options, std::move(*process)));
  const base::Result<protocol::Fields> hello =
      app->Call({std::string(protocol::kHello)}, "the greeting");
  if (!hello) return hello.status();
  // The size test comes first because the two fields after it are read by index. Further fields
  // are accepted and ignored.
  if (hello->size() < 2 || (*hello)[0] != protocol::kHostName ||
      (*hello)[1] != protocol::kProtocolVersion) {
    return app->Fail(base::Status::Corruption(options.program +
                                              " is not a sheet host of protocol version " +
                                              std::string(protocol::kProtocolVersion)));
  }
  return app;
}

HostApplication::HostApplication(HostOptions options, std::unique_ptr<HostProcess> process)
    : options_(std::move(options)), process_(std::move(process)) {}

HostApplication::~HostApplication() = default;  // ~HostProcess stops and reaps the host

// With no grace period, a host that has not already ended is killed at once. The alive_ test keeps
// the first ending in ended_, so Fail may follow a Call that has already stopped the host.
base::Status HostApplication::Fail(base::Status failure) {
  if (alive_) {
    ended_ = process_->Stop(0ms);
    alive_ = false;
  }
  return failure;
}

// The checks run in a fixed order: host alive, request encodable, exchange complete, answer not
// empty, and only then its first field.
base::Result<protocol::Fields> HostApplication::Call(const protocol::Fields& request,
                                                     const std::string& what,
                                                     std::chrono::milliseconds timeout) {
  if (!alive_) {
    return base::Status::Transport(
        "The spreadsheet application is no longer running (the sheet host " + ended_ + ")");
  }
  // Nothing has been written yet when encoding fails, so the host stays in step and can take the
  // next request.
  const base::Result<std::string> frame = protocol::EncodeFrame(request);
  if (!frame) {
    return base::Status::InvalidArgument("The request " + what +
                                         " is too large for the spreadsheet application (over " +
                                         std::to_string(protocol::kMaxBody >> 20) + " MiB)");
  }
  protocol::Fields answer;
  switch (process_->Exchange(*frame, timeout, &answer)) {
    case PipeStatus::kOk:
      break;
    case PipeStatus::kClosed:
      // The host went away mid-call: give it a moment to be reaped so the
      // message can say how it ended.
      ended_ = process_->Stop(1000ms);
      // Set here because this path does not go through Fail, whose zero grace could kill the host
      // before its own exit status is seen.
      alive_ = false;
      return base::Status::Transport("The spreadsheet application stopped during " + what +
                                     " (the sheet host " + ended_ + ")");
    case PipeStatus::kTimedOut:
      // The host cannot be kept after a time-out: its late answer would be read as the answer to
      // the next request.
      return Fail(base::Status::Timeout("The spreadsheet application did not answer " + what +
                                        " within " + Seconds(timeout) +
                                        "; the sheet host was stopped"));
    case PipeStatus::kCorrupt:
      return Fail(
          base::Status::Corruption("The spreadsheet application sent a malformed answer to " +
                                   what + "; the sheet host was stopped"));
    case PipeStatus::kFailed:
      return Fail(
          base::Status::Transport("The connection to the spreadsheet application failed during " +
                                  what + "; the sheet host was stopped"));
  }
  if (answer.empty()) {
    return Fail(
        base::Status::Corruption("The spreadsheet application sent an empty answer to " + what));
  }
  if (answer[0] == protocol::kError) {
    // The host refused the request and goes on.
    return base::Status::InvalidArgument(
        answer.size() > 1 ? answer[1] : "The spreadsheet application reported an error");
  }
  if (answer[0] != protocol::kOk) {
    return Fail(
        base::Status::Corruption("The spreadsheet application sent an unknown answer to " + what));
  }
  // Callers index results from 0, so the leading word goes: {"ok", "1"} becomes {"1"}.
  answer.erase(answer.begin());
  return answer;
}

// Result fields after the leading word are dropped unchecked.
base::Status HostApplication::Send(const protocol::Fields& request, const std::string& what) {
  return Call(request, what).status();
}

// Accepts exactly "1" or "0" in the first field; anything else means the two sides disagree on the
// protocol, so the host is stopped.
base::Result<bool> HostApplication::ReadFlag(std::string_view op, const std::string& what) {
  const base::Result<protocol::Fields> r = Call({std::string(op)}, what);
  if (!r) return r.status();
  if (r->empty() || ((*r)[0] != "1" && (*r)[0] != "0")) {
    return Fail(
        base::Status::Corruption("The spreadsheet application sent a malformed answer to " + what));
  }
  return (*r)[0] == "1";
}

base::Status HostApplication::SetVisible(int locale, bool visible) {
  return Send({std::string(protocol::kSetVisible), std::to_string(locale), Flag(visible)},
              "Visible");
}

base::Status HostApplication::SetDisplayAlerts(int locale, bool display_alerts) {
  return Send(
      {std::string(protocol::kSetDisplayAlerts), std::to_string(locale), Flag(display_alerts)},
      "DisplayAlerts");
}

base::Result<bool> HostApplication::Visible() { return ReadFlag(protocol::kGetVisible, "Visible"); }

base::Result<bool> HostApplication::DisplayAlerts() {
  return ReadFlag(protocol::kGetDisplayAlerts, "DisplayAlerts");
}

base::Result<int> HostApplication::WorkbookCount() {
  const base::Result<protocol::Fields> r = Call({std::string(protocol::kCount)}, "Workbooks.Count");
  if (!r) return r.status();
  // A leading decimal number that fits in an int, as std::stoi reads it.
  const char* text = r->empty() ? "" : (*r)[0].c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so a leftover ERANGE would reject a good
  // number.
  errno = 0;
  const long count = std::strtol(text, &end, 10);
  // No digits ("" or "abc") leaves `end` at `text`. "3000000000" fits a 64-bit long but not an
  // int, hence the separate limits. Trailing text passes, so "3 x" counts as 3, and a negative
  // number is returned as it stands.
  if (r->empty() || end == text || errno == ERANGE || count < std::numeric_limits<int>::min() ||
      count > std::numeric_limits<int>::max()) {
    return Fail(base::Status::Corruption(
        "The spreadsheet application sent a malformed answer to Workbooks.Count"));
  }
  return static_cast<int>(count);
}

base::Result<std::string> HostApplication::Version(int locale) {
  const base::Result<protocol::Fields> r =
      Call({std::string(protocol::kVersion), std::to_string(locale)}, "Version");
  if (!r) return r.status();
  if (r->empty()) {
    return Fail(
        base::Status::Corruption("The spreadsheet application sent a malformed answer to Version"));
  }
  return (*r)[0];
}

base::Result<automation::Variant> HostApplication::Run(const std::string& macro,
                                                       const std::vector<std::string>& args) {
  // The arguments follow the macro name as separate fields, so two arguments make a request of
  // four. No locale is sent, unlike in the other operations that carry arguments.
  protocol::Fields request{std::string(protocol::kRun), macro};
  request.insert(request.end(), args.begin(), args.end());
  const base::Result<protocol::Fields> r =
      Call(request, "Run \"" + macro + "\"", options_.run_timeout);
  if (!r) return r.status();
  // The variant starts at index 0 because Call has already removed the leading word.
  base::Result<automation::Variant> value = protocol::ReadVariant(*r, 0);
  if (!value) {
    return Fail(base::Status::Corruption(
        "The spreadsheet application sent a malformed result for Run \"" + macro + "\""));
  }
  return value;
}

// If the host refuses, it stays alive and Quit can be tried again. If the exchange fails, Call has
// already stopped the host, so this Quit reports the failure and a second one succeeds.
base::Status HostApplication::Quit() {
  if (!alive_) return {};  // a stopped host has nothing left to quit
  if (base::Status sent = Send({std::string(protocol::kQuit)}, "Quit"); !sent) return sent;
  // After agreeing to quit, the host has two seconds to exit by itself before it is killed; Quit
  // succeeds either way.
  ended_ = process_->Stop(2000ms);
  alive_ = false;
  return {};
}

// Private here, so callers reach it through GetWorkbooks. The locale travels before the file name,
// the reverse of the parameter order.
base::Status HostApplication::Open(const std::string& file_name, int locale) {
  return Send({std::string(protocol::kOpen), std::to_string(locale), file_name}, "Workbooks.Open");
}

base::Status HostApplication::Add(int locale) {
  return Send({std::string(protocol::kAdd), std::to_string(locale)}, "Workbooks.Add");
}

base::Status HostApplication::Close(int locale) {
  return Send({std::string(protocol::kClose), std::to_string(locale)}, "Workbooks.Close");
}

}  // namespace tarvo::excel
