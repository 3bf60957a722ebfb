/*
 * Holds the single process-wide set of replaceable dependencies; installing merges changes into
 * it, and a scope saves and later restores it whole.
 */
#include "base/environment.h"

namespace tarvo::base {
namespace {

// Constant-initialised, so code that runs before main (a library's static
// initialisers) already finds the defaults.
constinit Environment g_environment{};

template <typename T>
void Replace(T*& member, T* change) {
  // Null means "leave as is", so installing cannot reset a member to its default.
  if (change != nullptr) member = change;
}

}  // namespace

const Environment& CurrentEnvironment() { return g_environment; }

void InstallInEnvironment(const Environment& changes) {
  Replace(g_environment.clock, changes.clock);
  Replace(g_environment.event_pump, changes.event_pump);
  Replace(g_environment.message_boxes, changes.message_boxes);
  Replace(g_environment.settings_form, changes.settings_form);
  Replace(g_environment.spreadsheets, changes.spreadsheets);
  Replace(g_environment.zlib, changes.zlib);
  Replace(g_environment.compaction_hooks, changes.compaction_hooks);
  Replace(g_environment.call_watch, changes.call_watch);
}

// The copy is taken before installing; nested scopes must therefore end in reverse order.
ScopedEnvironment::ScopedEnvironment(const Environment& changes) : previous_(g_environment) {
  InstallInEnvironment(changes);
}

ScopedEnvironment::~ScopedEnvironment() { g_environment = previous_; }

}  // namespace tarvo::base
