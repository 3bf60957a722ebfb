// The call watch of the environment.
#include "webservice/call_watch.h"

#include "base/environment.h"

namespace tarvo::webservice {

CallWatch* CurrentCallWatch() { return base::CurrentEnvironment().call_watch; }

}  // namespace tarvo::webservice
