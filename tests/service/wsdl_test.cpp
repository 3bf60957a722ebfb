// The served service description: a standard SOAP client (zeep) reads it and
// calls operations through it, arguments and faults included.
#include "tests/support/raw_http.h"
#include "tests/service/service_fixture.h"

#include <array>
#include <cstdio>
#include <memory>

namespace tarvo::service_test {
namespace {

using testing::PostRequest;
using testing::RaiseDescriptorLimit;
using testing::RawConnection;

// Reads until end of file, so it returns only once the command has closed its output; pclose then
// runs through the pointer's deleter, on the early return path too. Only the text comes back, not
// the exit status, so callers have to judge the command by what it printed.
std::string RunCommand(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return "popen failed";
  std::string out;
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe.get())) > 0) out.append(buf.data(), n);
  return out;
}

class WsdlTest : public ServiceTest {};

TEST_F(WsdlTest, ZeepCallsTheServiceThroughItsDescription) {
  Start();
  // The single quotes keep the shell from interpreting characters of the URL and the password.
  // Standard error is folded into the captured text, so a Python traceback shows up in the
  // comparison below.
  const std::string out = RunCommand(std::string(TARVO_TEST_PYTHON) + " " +
                                     TARVO_WSDL_CLIENT_SCRIPT + " '" + service().url() + "' '" +
                                     service().password() + "' 2>&1");
  EXPECT_EQ(out,
            "operations 25\n"
            "parts sUser_Code sPassword sSQL sUser_NO sReport_NO sReport_Param\n"
            "version tarvo_report_service 2.0.0\n"
            "save 1\n"
            "rowset <rowset><row><SET_VALUE>zeep &lt;&amp;&gt; value</SET_VALUE></row></rowset>\n"
            "right 0\n"
            "fault soap:Client access denied\n");
}

TEST_F(WsdlTest, TheDescriptionIsServedOnlyForWsdlQueries) {
  Start();
  RawConnection conn(service().port());
  // Both requests go out in one write on one connection, so the two reads below get their answers
  // in request order.
  ASSERT_TRUE(conn.Send("GET /tarvo_WebService/MyWebService?WSDL HTTP/1.1\r\nHost: "
                        "reports.example:8888\r\n\r\n"
                        "GET /tarvo_WebService/MyWebService HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto wsdl = conn.Read();
  ASSERT_TRUE(wsdl.has_value());
  EXPECT_EQ(wsdl->status, 200);
  // The address comes from the request's Host header, not from the port the service listens on, so
  // a client behind another name is sent back to that name.
  EXPECT_NE(wsdl->body.find("<soap:address "
                            "location=\"http://reports.example:8888/tarvo_WebService/MyWebService\"/>"),
            std::string::npos)
      << wsdl->body;
  auto plain = conn.Read();
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->status, 400);
  EXPECT_NE(plain->body.find("?wsdl"), std::string::npos);
}

}  // namespace
}  // namespace tarvo::service_test
