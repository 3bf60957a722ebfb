// A program that reaches into the component's store instead of the loader.
#include "loader/component.h"
#include "store/database.h"
