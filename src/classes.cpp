// The class table: every public class of the component, in the order clients
// list them. The C entry points create objects and list type information from
// it; a class that is not here cannot be created by clients. See
// src/automation/class_builder.h for how to wrap a class and add it here.
//
// The component's settings form is the Qt settings dialog: installed in the
// environment when the library loads, so fSetting_Show of every report object
// opens it.
#include "automation/class_factory.h"
#include "base/environment.h"
#include "codec/CBase64_class.h"
#include "codec/CGZip_class.h"
#include "engine/Czu_Excel_Report_class.h"
#include "ui/dialogs/settings_dialog.h"
#include "webservice/clsws_zuRPT_OC4J_class.h"

namespace tarvo::automation {
namespace {

[[maybe_unused]] const bool kSettingsFormInstalled =
    (base::InstallInEnvironment({.settings_form = &ui::dialogs::SettingsDialogForm()}), true);

}  // namespace

std::span<const ClassFactory* const> PublicClasses() {
  // Order: Czu_Excel_Report, clsws_zuRPT_OC4J, CBase64, CGZip.
  static const ClassFactory* const kClasses[] = {
      &engine::CzuExcelReportClass(),
      &webservice::ClswsZuRptOc4jClass(),
      &codec::CBase64Class(),
      &codec::CGZipClass(),
  };
  return kClasses;
}

}  // namespace tarvo::automation
