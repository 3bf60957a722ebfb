// An engine header, for the bare include of tests/codec/goes_up_test.cpp.
#pragma once
