// The mail service's handle on the component's report object.
//
// The class tarvo_Excel_Report.Czu_Excel_Report is looked up in the class
// registry file, its library is loaded with dlopen and every member is called
// by name through the library's C entry points, as any automation client does.
// Nothing of the component is linked into the program.
//
// Single-threaded: the report object runs every call on the caller's thread.
#pragma once

#include "base/status.h"
#include "loader/component.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarvo::mailer {

inline constexpr char kReportClass[] = "tarvo_Excel_Report.Czu_Excel_Report";
// The component's web-service client class.
inline constexpr char kServiceClientClass[] = "tarvo_Excel_Report.clsws_zuRPT_OC4J";
// The error number of a SOAP fault raised by the web-service client.
inline constexpr std::int32_t kSoapFaultNumber = -2147221504;

// The calls the mail service makes on a report object. An interface so that
// the job loop can be driven by a fake in tests.
//
// A call that fails gives the reason: not found for a member the object does
// not have, a SOAP fault for the fault the service client raises, transport
// for any other error a member raises (or a call that cannot be made), and
// corruption for an answer of another kind than the call expects.
class ReportObject {
 public:
  virtual ~ReportObject() = default;
  // A method that answers a number (16-bit results and booleans: true is -1).
  virtual base::Result<std::int32_t> CallNumber(const std::string& method,
                                                const std::vector<std::string>& args) = 0;
  // A method without arguments that answers text (an empty answer is "").
  virtual base::Result<std::string> CallText(const std::string& method) = 0;
  // A text property.
  virtual base::Result<std::string> GetText(const std::string& property) = 0;
  // A method with text arguments that answers text; not found unless the
  // object offers it.
  virtual base::Result<std::string> CallTextWith(const std::string& method,
                                                 const std::vector<std::string>& args) {
    (void)args;
    return base::Status::NotFound(method + " is not available");
  }
  // Asks the service at `wsdl` a question that carries the installation's
  // service password (the read-only language list). The service's own fault
  // text when it answers with a fault (it refuses the password); nullopt when
  // it answers. A failure when it cannot be asked.
  virtual base::Result<std::optional<std::string>> ServiceFault(const std::string& wsdl,
                                                                const std::string& char_set) {
    (void)wsdl, (void)char_set;
    return std::optional<std::string>();
  }
};

// A report object created through the component library.
class ComponentReportObject final : public ReportObject {
 public:
  // Finds class_name (kReportClass, or another class of the component) in
  // the registry file at `registry`, loads its library and creates one
  // object. An I/O failure when the registry cannot be read, not found when
  // the class is not registered or its library cannot be loaded, transport
  // when the library does not create the object.
  static base::Result<std::unique_ptr<ComponentReportObject>> Create(
      const std::filesystem::path& registry, const std::string& class_name = kReportClass);
  ~ComponentReportObject() override;  // releases the object (its destruction runs)
  ComponentReportObject(const ComponentReportObject&) = delete;
  ComponentReportObject& operator=(const ComponentReportObject&) = delete;

  base::Result<std::int32_t> CallNumber(const std::string& method,
                                        const std::vector<std::string>& args) override;
  base::Result<std::string> CallText(const std::string& method) override;
  base::Result<std::string> GetText(const std::string& property) override;
  base::Result<std::string> CallTextWith(const std::string& method,
                                         const std::vector<std::string>& args) override;
  base::Result<std::optional<std::string>> ServiceFault(const std::string& wsdl,
                                                        const std::string& char_set) override;

  // The file of the component library.
  const std::string& library() const { return api_->path; }

 private:
  ComponentReportObject(std::unique_ptr<loader::ComponentLoader> loader,
                        const loader::ComponentApi* api, tarvo_object* object);
  // The error a member raised.
  struct Raised {
    std::int32_t number = 0;
    std::string description;
  };
  // Invokes `name` with text arguments; the result variant (the caller frees
  // it) or the failure. `target` null: the report object. `raised`, when
  // given, gets the error a failed member raised.
  base::Result<tarvo_variant*> Invoke(const std::string& name, int kind,
                                      const std::vector<std::string>& args,
                                      tarvo_object* target = nullptr, Raised* raised = nullptr);

  std::unique_ptr<loader::ComponentLoader> loader_;
  const loader::ComponentApi* api_;
  tarvo_object* object_;
};

}  // namespace tarvo::mailer
