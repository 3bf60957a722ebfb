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
    const auto url = JobsUrlFor(endpoint);
    // ASSERT ends the test here, because the next line reads the URL out of a result that must
    // hold one.
    ASSERT_TRUE(url.ok()) << endpoint << ": " << url.status().message();
    EXPECT_EQ(*url, jobs) << endpoint;
  }
  const auto refused = JobsUrlFor("ftp://h/tarvo_WebService/MyWebService");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().code(), base::StatusCode::kInvalidArgument);
  EXPECT_THAT(refused.status().message(), HasSubstr("is not an http:// or https:// URL"));
}

TEST(PostJob, SendsThePasswordOnlyOverHttpsOrToThisMachine) {
  // The third host begins with the text of the loopback address but is a name under example.com,
  // so a test for a prefix would take it for this machine.
  for (const char* url : {"http://192.0.2.1/tarvo_WebService/jobs",
                          "http://reports.example.com/tarvo_WebService/jobs",
                          "http://127.0.0.1.example.com/tarvo_WebService/jobs"}) {
    const auto answer = PostJob(url, "{}", "secret");
    ASSERT_FALSE(answer.ok()) << url;
    // kInvalidArgument, not the kTransport of the loopback cases, tells a refusal by rule from a
    // connection that failed.
    EXPECT_EQ(answer.status().code(), base::StatusCode::kInvalidArgument) << url;
    EXPECT_THAT(answer.status().message(),
                HasSubstr("the service password is sent only over https://"))
        << url;
  }
  // Loopback is allowed: nothing listens on port 1, so the connection fails.
  for (const char* url : {"http://127.0.0.1:1/jobs", "http://[::1]:1/jobs", "http://localhost:1/jobs"}) {
    // Reaching the connection at all is the proof that the password rule let the URL through.
    const auto answer = PostJob(url, "{}", "secret");
    ASSERT_FALSE(answer.ok()) << url;
    EXPECT_EQ(answer.status().code(), base::StatusCode::kTransport) << url;
    EXPECT_THAT(answer.status().message(), HasSubstr("cannot be reached")) << url;
    // The error text can end up in logs, so it must not repeat the password.
    EXPECT_THAT(answer.status().message(), ::testing::Not(HasSubstr("secret"))) << url;
  }
}

}  // namespace
}  // namespace tarvo::admin
