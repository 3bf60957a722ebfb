// The start-up check of the service password.
#include "password_check.h"

#include <gtest/gtest.h>

#include <map>

namespace tarvo::mailer {
namespace {

// A report object whose endpoints answer ServiceFault from a table: a fault
// text, "" for an answer, or no entry for a service that cannot be asked.
class FaultingReport : public ReportObject {
 public:
  // What CallText hands back: either the endpoint list as XML or the error that stands for a list
  // that cannot be read.
  base::Result<std::string> list;
  std::map<std::string, std::string> faults;  // by WSDL

  explicit FaultingReport(base::Result<std::string> endpoint_list)
      : list(std::move(endpoint_list)) {}
  base::Result<std::int32_t> CallNumber(const std::string& method,
                                        const std::vector<std::string>&) override {
    return base::Status::NotFound(method + " is not called here");
  }
  // Only the method that fetches the list is answered. Any other call gets NotFound, so a check
  // that relied on another method would meet an error instead of made-up data.
  base::Result<std::string> CallText(const std::string& method) override {
    if (method != "fGet_WSDL_CHAR") return base::Status::NotFound(method + " is not called here");
    return list;
  }
  base::Result<std::string> GetText(const std::string& property) override {
    return base::Status::NotFound(property + " is not read here");
  }
  // A refusal is a value here, not an error status: a missing entry gives a Transport error, an
  // empty text gives success holding no fault, and any other text gives success holding that text.
  base::Result<std::optional<std::string>> ServiceFault(const std::string& wsdl,
                                                        const std::string&) override {
    const auto it = faults.find(wsdl);
    if (it == faults.end()) return base::Status::Transport(wsdl + " cannot be reached");
    if (it->second.empty()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
};

// Builds the list the check reads, numbering the services from 1 in the order given. The URLs go
// in unescaped, so a test URL must not contain & or <.
std::string List(std::initializer_list<const char*> urls) {
  std::string xml = "<DATA>";
  int n = 0;
  for (const char* url : urls) {
    xml += "<WSDLS><PK_NO>" + std::to_string(++n) + "</PK_NO><CHAR>ENGLISH</CHAR><WSDL>" + url +
           "</WSDL></WSDLS>";
  }
  return xml + "</DATA>";
}

// In the second case both b and c have a fault, so the expected text naming b shows that the list
// order decides and the search stops mattering after the first refusal. The last case has a fault
// in its table but a list that does not parse, and it still passes: only a service's own fault
// makes the check fail.
TEST(PasswordCheckTest, TheFirstRefusingServiceIsNamedAndTheRestLeftToThePasses) {
  const struct {
    const char* name;
    base::Result<std::string> list;
    std::map<std::string, std::string> faults;
    const char* refusal;  // nullptr: the check passes
  } cases[] = {
      {"every service answers",
       List({"http://a/ws", "http://b/ws"}),
       {{"http://a/ws", ""}, {"http://b/ws", ""}},
       nullptr},
      {"the second refuses",
       List({"http://a/ws", "http://b/ws", "http://c/ws"}),
       {{"http://a/ws", ""}, {"http://b/ws", "wrong password"}, {"http://c/ws", "wrong too"}},
       "the report service at http://b/ws refuses the service password: wrong password"},
      {"one that cannot be asked is passed over",
       List({"http://a/ws", "http://b/ws"}),
       {{"http://b/ws", "no access"}},
       "the report service at http://b/ws refuses the service password: no access"},
      {"no service can be asked", List({"http://a/ws"}), {}, nullptr},
      {"the list cannot be read", base::Status::Transport("fGet_WSDL_CHAR failed"), {}, nullptr},
      {"an empty list", std::string(), {}, nullptr},
      {"a list that is not XML", std::string("<DATA>"), {{"http://a/ws", "x"}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultingReport report(c.list);
    // Set before the check runs, since the constructor takes only the list and an empty table
    // would make each service unreachable.
    report.faults = c.faults;
    const base::Status checked = CheckServicePassword(report);
    if (c.refusal == nullptr) {
      EXPECT_TRUE(checked.ok()) << checked.message();
    } else {
      ASSERT_FALSE(checked.ok());
      // The refusal carries the SOAP fault code, unlike the Transport error of a service that
      // cannot be reached, which the check passes over.
      EXPECT_EQ(checked.code(), base::StatusCode::kSoapFault);
      EXPECT_EQ(checked.message(), c.refusal);
    }
  }
}

}  // namespace
}  // namespace tarvo::mailer
