/* The C interface between tarvo_sheet_host and the add-ins it loads.
 *
 * An add-in is a shared object (its file name may end in anything, such as
 * ".xla"). It exports one function, tarvo_sheet_addin_macros, that lists its
 * macros. The host calls a macro on its one thread with text arguments (UTF-8,
 * never null) and copies the value it answers before the next call into the
 * same add-in, so a text answer may point to storage that the add-in reuses.
 * A macro must not keep the argument pointers after it returns.
 */
#ifndef TARVO_SHEETHOST_ADDIN_ABI_H_
#define TARVO_SHEETHOST_ADDIN_ABI_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Version of this interface; the host passes it to tarvo_sheet_addin_macros. */
#define TARVO_SHEET_ADDIN_ABI_VERSION 1

/* Kinds of a macro's answer; the numbers are those of the automation variant. */
enum {
  TARVO_VALUE_EMPTY = 0,
  TARVO_VALUE_I2 = 2,
  TARVO_VALUE_I4 = 3,
  TARVO_VALUE_R8 = 5,
  TARVO_VALUE_TEXT = 8,
  TARVO_VALUE_BOOL = 11
};

typedef struct tarvo_value {
  int32_t type;     /* one of TARVO_VALUE_* */
  int32_t integer;  /* TARVO_VALUE_I2, TARVO_VALUE_I4; TARVO_VALUE_BOOL: 0 or 1 */
  double number;    /* TARVO_VALUE_R8 */
  const char* text; /* TARVO_VALUE_TEXT: UTF-8, NUL-terminated */
} tarvo_value;

/* A macro: argc text arguments in argv. */
typedef tarvo_value (*tarvo_macro_fn)(int argc, const char* const* argv);

typedef struct tarvo_macro {
  const char* name; /* as given to Run after the "!"; matched without regard to case */
  int argc;         /* the number of arguments the macro takes */
  tarvo_macro_fn fn;
} tarvo_macro;

/* Exported by every add-in. Returns the add-in's macro table and stores its
 * length in *count; returns NULL when the add-in does not speak abi_version. */
typedef const tarvo_macro* (*tarvo_sheet_addin_macros_fn)(int abi_version, int* count);
#define TARVO_SHEET_ADDIN_ENTRY "tarvo_sheet_addin_macros"

#ifdef __cplusplus
}
#endif

#endif /* TARVO_SHEETHOST_ADDIN_ABI_H_ */
