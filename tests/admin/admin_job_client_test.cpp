// The client of the enqueue interface in-process: the jobs URL beside an
// endpoint, and the password kept off plain HTTP to other machines.
#include "job_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarvo::admin {
namespace {

using ::testing::HasSubstr;

TEST(JobsUrl, IsBesideTheEndpointWithoutQuery) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1:8888/tarvo_WebService/MyWebService",
       "http://127.0.0.1:8888/tarvo_WebService/jobs"},
      {"https://reports.example.com/tarvo_WebService/MyWebService?wsdl",
       "https://reports.example.com/tarvo_WebService/jobs"},
      {"http://h/", "http://h/jobs"},
  };
  for (const auto& [endpoint, jobs] : cases) {
    std::string error;
    EXPECT_EQ(JobsUrlFor(endpoint, &error), std::optional<std::string>(jobs)) << endpoint << error;
  }
  std::string error;
  EXPECT_EQ(JobsUrlFor("ftp://h/tarvo_WebService/MyWebService", &error), std::nullopt);
  EXPECT_THAT(error, HasSubstr("is not an http:// or https:// URL"));
}

TEST(PostJob, SendsThePasswordOnlyOverHttpsOrToThisMachine) {
  for (const char* url : {"http://192.0.2.1/tarvo_WebService/jobs",
                          "http://reports.example.com/tarvo_WebService/jobs",
                          "http://127.0.0.1.example.com/tarvo_WebService/jobs"}) {
    std::string error;
    EXPECT_EQ(PostJob(url, "{}", "secret", &error), std::nullopt) << url;
    EXPECT_THAT(error, HasSubstr("the service password is sent only over https://")) << url;
  }
  // Loopback is allowed: nothing listens on port 1, so the connection fails.
  for (const char* url : {"http://127.0.0.1:1/jobs", "http://[::1]:1/jobs", "http://localhost:1/jobs"}) {
    std::string error;
    EXPECT_EQ(PostJob(url, "{}", "secret", &error), std::nullopt) << url;
    EXPECT_THAT(error, HasSubstr("cannot be reached")) << url;
    EXPECT_THAT(error, ::testing::Not(HasSubstr("secret"))) << url;
  }
}

}  // namespace
}  // namespace tarvo::admin
