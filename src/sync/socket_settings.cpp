/*
 * Publishes the socket server and port held in the process state to each endpoint listed in the
 * local database. SelectEndpoints reads the list, and fSave_Socket_Setting walks it row by row,
 * pointing gs_WSDL at each endpoint before sending both values through the shared go_WebService
 * client. A refused value is reported and the walk goes on. A cancelled call, a row without a WSDL
 * or another failure ends it. The database connection has to be open beforehand, since nothing
 * here opens it.
 */
#include "sync/socket_settings.h"

#include "automation/error.h"
#include "base/message_box.h"
#include "base/process_state.h"
#include "store/terms.h"
#include "tarvo/clsws_zuRPT_OC4J.h"
#include "webservice/transport.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

namespace tarvo::sync {
namespace {

constexpr char kEndpointSelect[] = "select * from Excel_WSDL";
constexpr char kPublicationCancelled[] =
    "The socket settings were not published (cancelled); endpoints not reached: ";

}  // namespace

base::Result<store::QueryResult> SelectEndpoints() {
  // The local copy of the pointer keeps the connection alive for the whole query, even if
  // go_Connection is reset meanwhile.
  const std::shared_ptr<store::Connection> connection = base::State().go_Connection;
  if (!connection) return base::Status::NotFound("There is no connection to the local database");
  base::Result<store::QueryResult> rows = connection->Query(kEndpointSelect);
  if (!rows) return base::Status::Io(std::string(kEndpointSelect) + ": " + rows.status().message());
  return rows;
}

void fSave_Socket_Setting() {
  base::ProcessState& state = base::State();
  // What each endpoint receives, in order, and the message for a refusal.
  const struct {
    const char* code;
    // Pointers into the process state, not copies: each send reads the string as it is at that
    // moment, so a change made while a message box is open reaches the later endpoints.
    const std::string* value;
    const char* description;
    std::int16_t term;
    const char* message;
  } kValues[] = {
      {"MAIL_SOCKET_SERVER", &state.gs_Socket_Server,
       "Socket Server IP For Excel Report Mail System", 261, "Save Socket Server to Server Error!"},
      {"MAIL_SOCKET_PORT", &state.gs_Socket_Port, "Socket Server Port For Excel Report Mail System",
       262, "Save Socket Port to Server Error!"},
  };
  try {
    if (!state.go_WebService) state.go_WebService = std::make_shared<clsws_zuRPT_OC4J>();
    const base::Result<store::QueryResult> endpoints = SelectEndpoints();
    if (!endpoints) {
      base::CurrentMessageBoxes().Show(endpoints.status().message(), base::Icon::kCritical);
      return;
    }
    for (std::size_t row = 0; row < endpoints->rows.size(); ++row) {
      std::optional<std::string> wsdl = endpoints->Value(row, "WSDL");
      if (!wsdl) {
        base::CurrentMessageBoxes().Show(
            "Excel_WSDL row " + std::to_string(row + 1) + " has no WSDL", base::Icon::kCritical);
        return;
      }
      // Has to precede the sends of this row. The earlier value is not put back afterwards, on any
      // way out.
      state.gs_WSDL = std::move(*wsdl);
      try {
        for (const auto& v : kValues) {
          // A message box may let events run that release the client.
          if (!state.go_WebService) {
            base::CurrentMessageBoxes().Show("The web-service client was released",
                                             base::Icon::kCritical);
            return;
          }
          if (state.go_WebService->wsm_Excel_Setting_Save(v.code, *v.value, v.description) != 1) {
            base::CurrentMessageBoxes().Show(store::fGet_Terms_Name(v.term, v.message),
                                             base::Icon::kInformation);
          }
        }
      } catch (const automation::AutomationError& e) {
        // Only a cancellation is handled here. Any other error number is rethrown and leaves the
        // row loop without the cancellation message.
        if (e.number() != webservice::kErrCancelled) throw;
        // The operator abandoned a call: the run stops here, and the message
        // names this endpoint and every one after it.
        std::string missed;
        // Starts at the current row, because its two values may not both have arrived. With
        // endpoints A, B and C and a cancel during B, the message lists "B, C".
        for (std::size_t rest = row; rest < endpoints->rows.size(); ++rest) {
          if (!missed.empty()) missed += ", ";
          missed += endpoints->Value(rest, "WSDL").value_or("(no WSDL)");
        }
        base::CurrentMessageBoxes().Show(std::string(kPublicationCancelled) + missed,
                                         base::Icon::kExclamation);
        return;
      }
    }
  } catch (const std::exception& e) {
    base::CurrentMessageBoxes().Show(e.what(), base::Icon::kCritical);
  }
}

}  // namespace tarvo::sync
