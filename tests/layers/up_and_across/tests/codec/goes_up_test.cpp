// A codec test that reaches the engine above it, once through the engine's
// test fixture and once by a bare name found through another include path.
#include "codec/rowset.h"
#include "job_fetch.h"
#include "tests/automation/variant_printer.h"
#include "tests/engine/engine_fixture.h"
#include "tests/support/temp_dir.h"
