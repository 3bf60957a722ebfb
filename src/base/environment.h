// The environment seam: every outside dependency of the component that a test
// or the user interface replaces, in one place. A null member means the
// production default of the layer that owns the interface: the system clock,
// no event pump, headless message boxes, no settings form, the sheet-host
// spreadsheet factory, the real zlib, no compaction hooks, no call watch.
//
// Tests install what they replace with one ScopedEnvironment; the user
// interface installs its own pieces (Qt message boxes, the Qt event pump, the
// settings form) with InstallInEnvironment once it can show them.
//
// Threading: process-wide, read and changed on the caller's thread only.
#pragma once

namespace tarvo {
namespace codec {
class ZlibApi;
}
namespace excel {
class ApplicationFactory;
}
namespace store {
struct CompactionTestHooks;
}
namespace webservice {
class CallWatch;
}
}  // namespace tarvo

namespace tarvo::base {

class Clock;
class EventPump;
class MessageBoxes;
class SettingsForm;

struct Environment {
  const Clock* clock = nullptr;                                  // base/clock.h
  EventPump* event_pump = nullptr;                               // base/event_pump.h
  MessageBoxes* message_boxes = nullptr;                         // base/message_box.h
  SettingsForm* settings_form = nullptr;                         // base/settings_form.h
  excel::ApplicationFactory* spreadsheets = nullptr;             // excel/application.h
  const codec::ZlibApi* zlib = nullptr;                          // codec/zlib_api.h
  const store::CompactionTestHooks* compaction_hooks = nullptr;  // store/compaction.h
  webservice::CallWatch* call_watch = nullptr;                   // webservice/call_watch.h
};

// The environment in effect.
const Environment& CurrentEnvironment();

// Every member set in `changes` replaces the one in effect. Used by the pieces
// of the user interface to install themselves; inside a ScopedEnvironment the
// change ends with that scope.
void InstallInEnvironment(const Environment& changes);

// Installs the members set in `changes` for the lifetime of this object, then
// restores the whole environment that was in effect before (changes made by
// InstallInEnvironment meanwhile included). The objects named stay owned by
// the caller and must outlive the scope. Scopes nest.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(const Environment& changes);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  Environment previous_;
};

}  // namespace tarvo::base
