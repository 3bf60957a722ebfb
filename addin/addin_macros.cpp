// The report add-in Model_Report_Mail.xla: a plugin of tarvo_sheet_host with
// the two macros the report engine runs.
//
//   fMail_Init(install folder)
//     Makes the folder this process's install folder (so log lines go to the
//     installation's log), reads MODEL_PATH (empty: the installation's
//     models/ folder), MAIL_FILE_PATH and SERVICE_PASSWORD from the
//     installation's local database (kept open from job to job) and keeps
//     them.
//     Answers 1, or 0 when the folder is empty.
//   fMail_OpenModel_Query_Save_Report(sPK_NO_WSDL, sWSDL, sCHAR_SET, PK_NO,
//       USER_ID, USER_NAME, NAME, ORG_ID, ORG_NAME, LOC_ID, LOC_NAME, REPORT_CODE)
//     Produces the job's report (report_job.h). Answers the number 1 when the
//     report was written; otherwise 0 and one log line with the reason.
//
// Both are plain C functions as well as entries of the macro table; they run
// on the host's one thread and never throw.
#include "addin_abi.h"
#include "base/log.h"
#include "base/process_state.h"
#include "report_job.h"
#include "safe_name.h"
#include "store/database.h"
#include "store/settings.h"
#include "tarvo/export.h"

#include <cstdlib>
#include <exception>

namespace {

using tarvo::addin::AddinSettings;

AddinSettings& Settings() {
  static AddinSettings settings;
  return settings;
}

const char* Arg(const char* s) { return s ? s : ""; }

tarvo_value Integer(int v) {
  tarvo_value r{};
  r.type = TARVO_VALUE_I2;
  r.integer = v;
  return r;
}

}  // namespace

extern "C" TARVO_EXPORT int fMail_Init(const char* install_folder) {
  try {
    std::string folder = Arg(install_folder);
    if (folder.empty()) return 0;
    if (folder.back() != '/') folder += '/';
    auto& state = tarvo::base::State();
    if (state.install_folder != folder) {
      tarvo::store::CloseDB();  // settings of another installation
      state.install_folder = folder;
    }
    AddinSettings s;
    s.model_path = tarvo::store::fRead_Setting("MODEL_PATH");
    // Without a setting, the models shipped in the installation are used.
    if (s.model_path.empty()) s.model_path = folder + "models/";
    s.mail_file_path = tarvo::store::fRead_Setting("MAIL_FILE_PATH");
    s.service_password = tarvo::store::fRead_Setting("SERVICE_PASSWORD");
    s.initialised = true;
    // The connection stays open for the next job's fMail_Init: the settings
    // are read again through it (each read sees the latest commit) without
    // opening the file each time. Its shared lock holds up the engine's
    // compaction no more than the engine's own connection, which is open for
    // as long as the engine keeps this host. It is closed when the process
    // ends, before the store's process-wide objects that it uses are gone.
    static const bool closed_at_exit = std::atexit([] { tarvo::store::CloseDB(); }) == 0;
    (void)closed_at_exit;
    state.gs_Model_Path = s.model_path;
    state.gs_Service_Password = s.service_password;
    Settings() = std::move(s);
    return 1;
  } catch (const std::exception& e) {
    tarvo::base::fWrite_Log(std::string("fMail_Init: ") + e.what());
    return 0;
  }
}

extern "C" TARVO_EXPORT int fMail_OpenModel_Query_Save_Report(
    const char* sPK_NO_WSDL, const char* sWSDL, const char* sCHAR_SET, const char* PK_NO,
    const char* USER_ID, const char* USER_NAME, const char* NAME, const char* ORG_ID,
    const char* ORG_NAME, const char* LOC_ID, const char* LOC_NAME, const char* REPORT_CODE) {
  std::string where;
  try {
    const tarvo::addin::ReportArguments args{Arg(sPK_NO_WSDL), Arg(sWSDL),    Arg(sCHAR_SET),
                                             Arg(PK_NO),       Arg(USER_ID),  Arg(USER_NAME),
                                             Arg(NAME),        Arg(ORG_ID),   Arg(ORG_NAME),
                                             Arg(LOC_ID),      Arg(LOC_NAME), Arg(REPORT_CODE)};
    where = " REPORT_CODE=" + tarvo::addin::Printable(args.REPORT_CODE) +
            " PK_NO=" + tarvo::addin::Printable(args.PK_NO);
    const auto outcome =
        tarvo::addin::ProduceReport(Settings(), args, tarvo::addin::WebServiceQuery());
    if (!outcome.produced) {
      tarvo::base::fWrite_Log("fMail_OpenModel_Query_Save_Report:" + where +
                              " no report: " + outcome.reason);
      return 0;
    }
    tarvo::base::fWrite_Log("fMail_OpenModel_Query_Save_Report:" + where + " saved " +
                            outcome.path + " (" + std::to_string(outcome.rows) + " rows)");
    return 1;
  } catch (const std::exception& e) {
    tarvo::base::fWrite_Log("fMail_OpenModel_Query_Save_Report:" + where +
                            " no report: " + e.what());
    return 0;
  }
}

namespace {

tarvo_value InitMacro(int, const char* const* argv) { return Integer(fMail_Init(argv[0])); }

tarvo_value ReportMacro(int, const char* const* a) {
  return Integer(fMail_OpenModel_Query_Save_Report(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7],
                                                   a[8], a[9], a[10], a[11]));
}

constexpr tarvo_macro kMacros[] = {
    {"fMail_Init", 1, InitMacro},
    {"fMail_OpenModel_Query_Save_Report", 12, ReportMacro},
};

}  // namespace

extern "C" TARVO_EXPORT const tarvo_macro* tarvo_sheet_addin_macros(int abi_version, int* count) {
  if (abi_version != TARVO_SHEET_ADDIN_ABI_VERSION) return nullptr;
  *count = static_cast<int>(sizeof kMacros / sizeof kMacros[0]);
  return kMacros;
}
