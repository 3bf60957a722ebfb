// The result type of internal failures: a Status is success or a failure with
// a code and a message; a Result<T> is a value or a failed Status. Failures
// travel up plainly:
//
//   auto rows = connection->Query(sql);
//   if (!rows) return rows.status();
//
// and the surface entry point that owns the failure logs or shows
// status.message() and turns it into its documented result. The message is
// the description callers show or log as it is ("no such table: x").
#pragma once

#include <cassert>
#include <string>
#include <utility>
#include <variant>

namespace tarvo::base {

enum class StatusCode {
  kOk,
  kInvalidArgument,  // the input cannot be used as given
  kNotFound,         // a file, row, class or setting that is not there
  kCorruption,       // stored or received data that breaks its format
  kIo,               // the file system or the database refused an operation
  kTransport,        // the connection to a peer failed
  kSoapFault,        // the service answered with a fault
  kTimeout,          // a peer did not answer in time
};

class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;

  static Status InvalidArgument(std::string message) {
    return {StatusCode::kInvalidArgument, std::move(message)};
  }
  static Status NotFound(std::string message) {
    return {StatusCode::kNotFound, std::move(message)};
  }
  static Status Corruption(std::string message) {
    return {StatusCode::kCorruption, std::move(message)};
  }
  static Status Io(std::string message) { return {StatusCode::kIo, std::move(message)}; }
  static Status Transport(std::string message) {
    return {StatusCode::kTransport, std::move(message)};
  }
  static Status SoapFault(std::string message) {
    return {StatusCode::kSoapFault, std::move(message)};
  }
  static Status Timeout(std::string message) { return {StatusCode::kTimeout, std::move(message)}; }

  bool ok() const { return code_ == StatusCode::kOk; }
  explicit operator bool() const { return ok(); }
  StatusCode code() const { return code_; }
  // Empty on success.
  const std::string& message() const { return message_; }

 private:
  Status(StatusCode code, std::string message) : code_(code), message_(std::move(message)) {}

  StatusCode code_ = StatusCode::kOk;
  std::string message_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  // A failure; `failure` must not be ok.
  Result(Status failure) : state_(std::move(failure)) { assert(!std::get<Status>(state_).ok()); }

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }

  // The failure; success when the result holds a value.
  Status status() const { return ok() ? Status() : std::get<Status>(state_); }

  // The value; only when ok().
  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

 private:
  std::variant<T, Status> state_;
};

}  // namespace tarvo::base
