/* A shared library with only the first entry point of a component library,
 * for the loader's refusal of a library that lacks the others. */
#include <stddef.h>

#define EXPORT __attribute__((visibility("default")))

/* No class is found. */
EXPORT const void* tarvo_find_class(const char* name) {
  (void)name;
  return NULL;
}
