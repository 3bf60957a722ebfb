// Command line of tarvo_report_service.
#pragma once

#include "base/status.h"

#include <optional>
#include <string>
#include <vector>

namespace tarvo::service {

struct ServiceOptions {
  std::string db_path;  // a SQLite file, or a PostgreSQL URI (postgresql://...)
  std::string bind_address = "127.0.0.1";
  int port = 8888;  // the port of the component's default endpoint
  bool demo = false;
  std::string password_file;  // empty: TARVO_SERVICE_PASSWORD
  std::string key_file;       // empty: DefaultKeyFile (service/secret_box.h)
  int threads = 0;            // 0: max(8, hardware threads)
  int query_timeout_s = 120;  // time limit of one client query
  int lease_seconds = 600;    // how long a job lease (Report_Mail_Operation "5") lasts
  std::string add_user;       // --add-user NAME: store NAME's password hash and exit
  std::string public_url;     // --public-url URL: this endpoint as mail services name it
  bool help = false;
};

// Parses argv[1..]; an invalid-argument failure saying what is wrong.
base::Result<ServiceOptions> ParseOptions(const std::vector<std::string>& args);

// The text printed by --help.
std::string UsageText();

}  // namespace tarvo::service
