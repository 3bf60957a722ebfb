// The settings form that fSetting_Show opens. The interface lives here so the
// report object reaches the form without depending on the user interface; the
// Qt settings dialog implements it and the component installs it in the
// environment (base/environment.h). Without one installed, showing it fails as
// it does without a display.
#pragma once

#include "base/status.h"

namespace tarvo::base {

// The failure of showing the form when it cannot be shown to anyone.
inline constexpr char kSettingsNeedDisplay[] = "The settings dialog needs a display.";

class SettingsForm {
 public:
  virtual ~SettingsForm() = default;
  // Shows a freshly loaded form modally and returns success when it has been
  // closed; a failure with the reason, the text the caller shows, when it
  // cannot be shown.
  virtual Status Show() = 0;
};

}  // namespace tarvo::base
