// Symbol visibility for the component library. The library is built with hidden
// visibility; only the C entry points carry TARVO_EXPORT.
#pragma once

#if defined(__GNUC__)
#define TARVO_EXPORT __attribute__((visibility("default")))
#else
#define TARVO_EXPORT
#endif
