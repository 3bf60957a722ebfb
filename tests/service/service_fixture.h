// Fixture of the end-to-end service tests: a running service with a fresh
// database (optionally seeded) and a SOAP client for it.
#pragma once

#include "tests/service/soap_client.h"
#include "tests/support/report_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tarvo::service_test {

class ServiceTest : public ::testing::Test {
 protected:
  // Starts the service; tests that need seed data call this with it.
  void Start(testing::ReportServiceOptions options = {}) {
    service_ = std::make_unique<testing::ReportServiceProcess>(std::move(options));
    client_ = std::make_unique<SoapClient>(service_->url(), service_->password());
  }
  testing::ReportServiceProcess& service() { return *service_; }
  const SoapClient& client() { return *client_; }

  // The return text of a call that must succeed.
  std::string Ok(const SoapAnswer& a) {
    EXPECT_EQ(a.fault_code, "") << a.fault_string;
    EXPECT_EQ(a.http_status, 200) << a.body;
    return a.return_text.value_or("<no return element>");
  }
  // Asserts a fault with that code whose string contains part.
  void ExpectFault(const SoapAnswer& a, const std::string& code, const std::string& part) {
    EXPECT_EQ(a.http_status, 500) << a.body;
    EXPECT_EQ(a.fault_code, code) << a.body;
    EXPECT_NE(a.fault_string.find(part), std::string::npos)
        << "fault string '" << a.fault_string << "' lacks '" << part << "'";
    EXPECT_FALSE(a.return_text.has_value()) << a.body;
  }

  std::unique_ptr<testing::ReportServiceProcess> service_;
  std::unique_ptr<SoapClient> client_;
};

}  // namespace tarvo::service_test
