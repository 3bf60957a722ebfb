// A codec file that reaches the engine above it.
#include "codec/rowset.h"
#include "engine/job_fetch.h"
