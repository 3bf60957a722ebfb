/* A test add-in for tarvo_sheet_host: macros that answer every kind of value,
 * count their calls, print to standard output, crash, hang and answer more
 * than a frame can carry. */
#include "addin_abi.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

static tarvo_value Kind(int argc, const char* const* argv) {
  tarvo_value v = {0, 0, 0.0, NULL};
  const char* k = argv[0];
  if (strcmp(k, "i2") == 0) {
    v.type = TARVO_VALUE_I2;
    v.integer = 1;
  } else if (strcmp(k, "i4") == 0) {
    v.type = TARVO_VALUE_I4;
    v.integer = 70000;
  } else if (strcmp(k, "r8") == 0) {
    v.type = TARVO_VALUE_R8;
    v.number = 0.1;
  } else if (strcmp(k, "bool") == 0) {
    v.type = TARVO_VALUE_BOOL;
    v.integer = 1;
  } else if (strcmp(k, "text") == 0) {
    v.type = TARVO_VALUE_TEXT;
    v.text = argv[1];
  } else if (strcmp(k, "bogus") == 0) {
    v.type = 99;
  }
  return v;
}

static int calls = 0;

static tarvo_value Counter(int argc, const char* const* argv) {
  tarvo_value v = {TARVO_VALUE_I4, ++calls, 0.0, NULL};
  return v;
}

/* Joins its arguments with '|', to show that they arrive in order. */
static tarvo_value Join(int argc, const char* const* argv) {
  static char buf[4096];
  size_t at = 0;
  buf[0] = '\0';
  for (int i = 0; i < argc; ++i) {
    at += (size_t)snprintf(buf + at, sizeof buf - at, "%s%s", i ? "|" : "", argv[i]);
    if (at >= sizeof buf) break;
  }
  tarvo_value v = {TARVO_VALUE_TEXT, 0, 0.0, buf};
  return v;
}

/* A text one byte longer than a protocol frame may be. */
static tarvo_value Huge(int argc, const char* const* argv) {
  static char* big = NULL;
  const size_t n = ((size_t)64 << 20) + 1;
  if (!big) {
    big = malloc(n + 1);
    memset(big, 'x', n);
    big[n] = '\0';
  }
  tarvo_value v = {TARVO_VALUE_TEXT, 0, 0.0, big};
  return v;
}

static tarvo_value Print(int argc, const char* const* argv) {
  printf("noise on standard output\n");
  fflush(stdout);
  tarvo_value v = {TARVO_VALUE_I2, 7, 0.0, NULL};
  return v;
}

static tarvo_value Crash(int argc, const char* const* argv) {
  signal(SIGSEGV, SIG_DFL); /* the default action, even under a sanitizer */
  raise(SIGSEGV);
  tarvo_value v = {0, 0, 0.0, NULL};
  return v;
}

static tarvo_value Hang(int argc, const char* const* argv) {
  for (;;) pause();
  tarvo_value v = {0, 0, 0.0, NULL};
  return v;
}

static const tarvo_macro kMacros[] = {
    {"Kind", 2, Kind},   {"Counter", 0, Counter}, {"Join", 12, Join},
    {"Print", 0, Print}, {"Crash", 0, Crash},     {"Hang", 0, Hang},
    {"Huge", 0, Huge},   {"Unfinished", 0, NULL}, /* listed without a function */
};

EXPORT const tarvo_macro* tarvo_sheet_addin_macros(int abi_version, int* count) {
  if (abi_version != TARVO_SHEET_ADDIN_ABI_VERSION) return NULL;
  *count = (int)(sizeof kMacros / sizeof kMacros[0]);
  return kMacros;
}
