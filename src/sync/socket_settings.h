// Publication of the socket settings: pushes gs_Socket_Server and
// gs_Socket_Port to every report service of the local endpoint list
// (Excel_WSDL), and the endpoint-table select that the report object's
// endpoint list shares. Single-threaded, on the caller's thread.
#pragma once

#include "store/database.h"

namespace tarvo::sync {

// Every row of "select * from Excel_WSDL" on go_Connection, in the order the
// database returns them. Fails with the reason when there is no connection or
// the select is rejected.
base::Result<store::QueryResult> SelectEndpoints();

// For each endpoint row in order: sets gs_WSDL to its WSDL and sends
// MAIL_SOCKET_SERVER, then MAIL_SOCKET_PORT with wsm_Excel_Setting_Save. An
// answer other than 1 shows an information message (terms 261, 262) and the
// run goes on; an unexpected failure shows its description with the critical
// icon and ends the run. A call abandoned through the call watch
// (webservice/call_watch.h) ends the run too, with one exclamation message
// "The socket settings were not published (cancelled); endpoints not
// reached: " and the WSDL of that endpoint and of every later one, comma
// separated. Creates go_WebService when there is none. Leaves gs_WSDL on the
// last endpoint served. Never throws.
void fSave_Socket_Setting();

}  // namespace tarvo::sync
