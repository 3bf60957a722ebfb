// A public header that needs an internal one.
#include "tarvo/variant.h"
#include "automation/object.h"
