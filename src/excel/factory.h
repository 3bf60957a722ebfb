// The production spreadsheet-application factory.
#pragma once

#include "excel/application.h"

namespace tarvo::excel {

// The factory the engine uses unless a test installs another one.
ApplicationFactory& DefaultApplicationFactory();

}  // namespace tarvo::excel
