// Demonstration data for a new service database (--demo): queued jobs, report
// names, terms, the language list, system settings, the two demonstration
// report tables demo_sales and demo_stock, and a procedure that fills the
// temporary report data.
#pragma once

#include "service/database.h"

namespace tarvo::service {

// Fills the database when its queue, reports and terms are all empty and
// returns true; returns false and changes nothing otherwise. Throws SqlError.
bool LoadDemoData(SqlSession& session);

}  // namespace tarvo::service
