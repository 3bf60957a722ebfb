/* A stand-in for the report add-in, for crash-isolation tests: it has the two
 * macros of Model_Report_Mail.xla; its report macro crashes for the report
 * code CRASH, hangs for HANG, and otherwise answers 1 without writing
 * anything. */
#include "addin_abi.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

static tarvo_value Init(int argc, const char* const* argv) {
  tarvo_value v = {TARVO_VALUE_I2, 1, 0.0, NULL};
  return v;
}

static tarvo_value Report(int argc, const char* const* argv) {
  const char* code = argv[11];
  if (strcmp(code, "CRASH") == 0) {
    /* The default action, even where a sanitizer has its own handler. */
    signal(SIGSEGV, SIG_DFL);
    raise(SIGSEGV);
  }
  if (strcmp(code, "HANG") == 0) {
    for (;;) pause();
  }
  tarvo_value v = {TARVO_VALUE_I2, 1, 0.0, NULL};
  return v;
}

static const tarvo_macro kMacros[] = {
    {"fMail_Init", 1, Init},
    {"fMail_OpenModel_Query_Save_Report", 12, Report},
};

EXPORT const tarvo_macro* tarvo_sheet_addin_macros(int abi_version, int* count) {
  if (abi_version != TARVO_SHEET_ADDIN_ABI_VERSION) return NULL;
  *count = (int)(sizeof kMacros / sizeof kMacros[0]);
  return kMacros;
}
