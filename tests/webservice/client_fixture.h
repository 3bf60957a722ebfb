// Fixture for tests of the web-service client against the recording server:
// a fresh process state with a temporary install folder (with its log folder),
// the endpoint pointing at the server, recorded message boxes, and a client.
#pragma once

#include "automation/error.h"
#include "base/environment.h"
#include "base/message_box.h"
#include "base/process_state.h"
#include "recording_server.h"
#include "tarvo/clsws_zuRPT_OC4J.h"
#include "webservice/curl_transport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace tarvo::webservice::testing {

class ClientTest : public ::testing::Test {
 protected:
  static constexpr const char* kPassword = "s3cret-pw";

  void SetUp() override {
    base::ResetState();
    ::unsetenv("TARVO_SERVICE_PASSWORD");
    std::string tmpl = (std::filesystem::temp_directory_path() / "tarvo_ws_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::filesystem::create_directory(dir_ / "log");
    base::State().install_folder = dir_.string() + "/";
    base::State().gs_WSDL = server_.url();
    base::State().gs_Service_Password = kPassword;
    client_ = std::make_unique<clsws_zuRPT_OC4J>();
  }

  void TearDown() override {
    client_.reset();
    base::ResetState();
    ::unsetenv("TARVO_SERVICE_PASSWORD");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // A client whose whole call may take about `total_ms`.
  static std::unique_ptr<clsws_zuRPT_OC4J> ShortTimeoutClient(long total_ms) {
    TransportOptions options;
    options.resolve_timeout_ms = total_ms / 4;
    options.connect_timeout_ms = total_ms / 4;
    options.send_timeout_ms = total_ms / 4;
    options.receive_timeout_ms = total_ms / 4;
    return std::make_unique<clsws_zuRPT_OC4J>(std::make_unique<CurlTransport>(options));
  }

  // Everything written to the log folder so far.
  std::string LogText() const {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "log")) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      all += s.str();
    }
    return all;
  }

  // Runs `call`, which must raise, and returns the error.
  template <typename F>
  static automation::AutomationError ErrorOf(F&& call) {
    try {
      call();
    } catch (const automation::AutomationError& e) {
      return e;
    }
    ADD_FAILURE() << "the call raised no error";
    return automation::AutomationError(0, "", "");
  }

  RecordingServer server_;
  base::RecordingMessageBoxes boxes_;
  base::ScopedEnvironment scoped_boxes_{{.message_boxes = &boxes_}};
  std::filesystem::path dir_;
  std::unique_ptr<clsws_zuRPT_OC4J> client_;
};

}  // namespace tarvo::webservice::testing
