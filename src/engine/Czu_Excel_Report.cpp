/*
 * Implements the report object as a thin layer over the engine, store and base functions. The
 * object itself keeps only its properties; the install folder, endpoint, current job and service
 * object live in the shared State(), so several report objects in one process work on the same
 * data. fInit fills that state and belongs before the members that read it. Members that take an
 * endpoint either store it in State() before calling the engine or, as fQuery does, pass it on.
 * The destructor tears the shared state down again.
 */
#include "tarvo/Czu_Excel_Report.h"

#include "base/environment.h"
#include "base/log.h"
#include "base/message_box.h"
#include "base/process_state.h"
#include "base/settings_form.h"
#include "engine/excel_session.h"
#include "engine/globals.h"
#include "engine/job_fetch.h"
#include "engine/outcomes.h"
#include "store/database.h"
#include "store/settings.h"
#include "store/terms.h"
#include "tarvo/clsws_zuRPT_OC4J.h"
#include "webservice/transport.h"

#include <exception>
#include <memory>
#include <utility>

namespace tarvo {
namespace {

using base::State;

// Stores the endpoint and language of a member that calls the service.
void UseEndpoint(const std::string& sWSDL, const std::string& sCHAR_SET) {
  // Both values stay in State() after the call, so later code that reads them sees the pair stored
  // last, whichever report object stored it.
  State().gs_WSDL = sWSDL;
  State().gs_Char_Set = sCHAR_SET;
}

}  // namespace

// Runs the three teardown steps independently: each step that may throw has its own try block, so
// a failure to close the database skips neither the spreadsheet shutdown nor the clearing of the
// globals. An exception that left the destructor would end the process. The steps act on shared
// state, so destroying one report object also takes the spreadsheet application away from any
// other.
Czu_Excel_Report::~Czu_Excel_Report() {
  try {
    store::CloseDB();
  } catch (const std::exception& e) {
    base::fWrite_Log(e.what());
  }
  engine::ShutdownExcel();
  try {
    engine::fClear_Global();
  } catch (const std::exception& e) {
    base::fWrite_Log(e.what());
  }
}

std::int16_t Czu_Excel_Report::fInit(const std::string& pPath) {
  try {
    // The path is resolved before any state changes, so a rejected path returns -1 and leaves an
    // earlier folder, its globals and its service object in place.
    base::Result<std::string> folder = engine::InstallFolderFor(pPath);
    if (!folder) {
      // Written to the log of the folder an earlier fInit set, if any.
      base::fWrite_Log("fInit: " + folder.status().message());
      return -1;
    }
    // From here on the state changes step by step. If a later call throws, -1 is returned with the
    // new folder already stored, which is also the folder in effect when the catch block logs.
    State().install_folder = std::move(*folder);
    engine::fClear_Global();
    engine::fLoad_Global();
    // Each successful fInit installs a new service object; code that still holds the previous
    // shared pointer keeps that one alive.
    State().go_WebService = std::make_shared<clsws_zuRPT_OC4J>();
    return 1;
  } catch (const std::exception& e) {
    base::fWrite_Log(std::string("fInit: ") + e.what());
    return -1;
  }
}

std::string Czu_Excel_Report::fGet_SYS_SETTING(const std::string& sSET_ID) {
  return engine::fGet_SYS_SETTING(sSET_ID);
}

// sDefault is handed to the lookup and is not used here: when the lookup throws, the caller gets
// an empty text instead.
std::string Czu_Excel_Report::fGet_Term(std::int16_t iTerm_NO, const std::string& sDefault) {
  try {
    return store::fGet_Terms_Name(iTerm_NO, sDefault);
  } catch (const std::exception& e) {
    base::fWrite_Log(e.what());
    return {};
  }
}

// Loads the properties through a table that pairs each setting code with a pointer to a member, so
// a new setting needs only a new row. m_Overtime has no row and keeps the value it had.
std::int16_t Czu_Excel_Report::fGet_Setting() {
  // Code and property in the order they are read.
  const std::pair<const char*, std::string Czu_Excel_Report::*> kSettings[] = {
      {"MAIL_SOCKET_SERVER", &Czu_Excel_Report::m_Socket_Server},
      {"MAIL_SOCKET_PORT", &Czu_Excel_Report::m_Socket_Port},
      {"MAIL_SMTP_SERVER", &Czu_Excel_Report::m_SMTP_Server},
      {"MAIL_SMTP_PORT", &Czu_Excel_Report::m_SMTP_Port},
      {"MAIL_ENCODING", &Czu_Excel_Report::m_Mail_Encoding},
      {"MAIL_NEED_CHECK", &Czu_Excel_Report::m_SMTP_NeedCheck},
      {"MAIL_USER", &Czu_Excel_Report::m_Mail_User},
      {"MAIL_PASSWORD", &Czu_Excel_Report::m_Mail_Password},
      {"MAIL_FROM", &Czu_Excel_Report::m_Mail_From},
      {"MAIL_URL_PATH", &Czu_Excel_Report::m_MAIL_URL_PATH},
      {"MAIL_FILE_PATH", &Czu_Excel_Report::m_MAIL_FILE_PATH},
      {"MAIL_ATTACHMENT_URL", &Czu_Excel_Report::m_MAIL_ATTACHMENT_URL},
      {"MAIL_QUERY_NEXT", &Czu_Excel_Report::m_MAIL_QUERY_NEXT},
      {"WSDL", &Czu_Excel_Report::m_WSDL},
      {"MODEL_PATH", &Czu_Excel_Report::m_MODEL_PATH},
      {"CHAR_SET", &Czu_Excel_Report::m_CHAR_SET},
      {"MAIL_INTERVAL_TIME", &Czu_Excel_Report::m_MAIL_INTERVAL_TIME},
      {"MAIL_INTERVAL", &Czu_Excel_Report::m_MAIL_INTERVAL},
      {"MAIL_TIME", &Czu_Excel_Report::m_MAIL_TIME},
      {"MAIL_OVERTIME_DAYS", &Czu_Excel_Report::m_MAIL_OVERTIME_DAYS},
      {"MAIL_AUTO_START_OS", &Czu_Excel_Report::m_MAIL_AUTO_START_OS},
      {"MAIL_AUTO_START_SERVICE", &Czu_Excel_Report::m_MAIL_AUTO_START_SERVICE},
  };
  try {
    // Each property is assigned as soon as it is read. If the read of WSDL throws, the thirteen
    // properties before it hold new values, the others keep their old ones, and the result is -1.
    for (const auto& [code, property] : kSettings) this->*property = store::fRead_Setting(code);
    return 1;
  } catch (const std::exception& e) {
    base::CurrentMessageBoxes().Show(e.what(), base::Icon::kCritical);
    return -1;
  }
}

std::int16_t Czu_Excel_Report::fDelete_OverTime_Data(const std::string& sWSDL,
                                                     const std::string& sCHAR_SET) {
  UseEndpoint(sWSDL, sCHAR_SET);
  // The day limit comes from the property, not from an argument, so fGet_Setting or the caller
  // must have filled it first.
  return engine::DeleteOverTimeData(m_MAIL_OVERTIME_DAYS);
}

std::int16_t Czu_Excel_Report::fReport_Mail_Success(const std::string& sWSDL,
                                                    const std::string& sCHAR_SET) {
  UseEndpoint(sWSDL, sCHAR_SET);
  return engine::ReportMailSuccess();
}

std::int16_t Czu_Excel_Report::fReport_Mail_Fail(const std::string& sWSDL,
                                                 const std::string& sCHAR_SET,
                                                 const std::string& sMessage) {
  UseEndpoint(sWSDL, sCHAR_SET);
  return engine::ReportMailFail(sMessage);
}

// Returns an empty Variant on every path, so a caller cannot tell from the result whether the form
// was shown.
automation::Variant Czu_Excel_Report::fSetting_Show() {
  // The failure is shown; a failure to show it is logged.
  const auto show_failure = [](const std::string& text) {
    // This inner try matters because the lambda is also called from the catch block below, where a
    // new exception would leave the method.
    try {
      base::CurrentMessageBoxes().Show(text, base::Icon::kCritical);
    } catch (const std::exception& shown) {
      base::fWrite_Log(shown.what());
    }
  };
  try {
    base::SettingsForm* form = base::CurrentEnvironment().settings_form;
    if (form == nullptr) {
      show_failure(base::kSettingsNeedDisplay);
    } else if (const base::Status shown = form->Show(); !shown) {
      show_failure(shown.message());
    }
  } catch (const std::exception& e) {
    show_failure(e.what());
  }
  return {};
}

// This getter and those after it return a copy of one field of the shared job record as it is at
// the moment of the call. Texts read before and after the record changes can therefore belong to
// different jobs.
std::string Czu_Excel_Report::fGet_PK_NO() { return State().job.PK_NO; }
std::string Czu_Excel_Report::fGet_Report_Code() { return State().job.REPORT_CODE; }
std::string Czu_Excel_Report::fGet_Attachment_FLG() { return State().job.ATTACHMENT_FLG; }
std::string Czu_Excel_Report::fGet_Report_Name() { return State().job.REPORT_NAME; }
std::string Czu_Excel_Report::fGet_Mail_FROM() { return State().job.MAIL_FROM; }
std::string Czu_Excel_Report::fGet_Mail_To() { return State().job.MAIL_TO; }
std::string Czu_Excel_Report::fGet_Mail_CC() { return State().job.MAIL_CC; }
std::string Czu_Excel_Report::fGet_Mail_BCC() { return State().job.MAIL_BCC; }
std::string Czu_Excel_Report::fGet_Mail_SUBJECT() { return State().job.SUBJECT; }
std::string Czu_Excel_Report::fGet_Mail_BODY() { return State().job.BODY; }
std::string Czu_Excel_Report::fGet_NEED_MAIL() { return State().job.NEED_MAIL; }
std::string Czu_Excel_Report::fGet_NEED_FAX() { return State().job.NEED_FAX; }
std::string Czu_Excel_Report::fGet_FAX_NUMBER() { return State().job.FAX_NUMBER; }
std::string Czu_Excel_Report::fGet_Attachment() { return State().job.ATTACHMENTS; }

bool Czu_Excel_Report::fSetExcel_Visible(bool& bVisible) {
  // The engine takes the flag by value, so the caller's variable is not changed although it is
  // passed by reference.
  return engine::SetExcelVisible(bVisible);
}

std::string Czu_Excel_Report::fGet_WSDL_CHAR() { return engine::fGet_WSDL_CHAR(); }

bool Czu_Excel_Report::fDelete_Excel_Temp(const std::string& sWSDL, const std::string& sCHAR_SET) {
  UseEndpoint(sWSDL, sCHAR_SET);
  return engine::DeleteExcelTemp();
}

std::int16_t Czu_Excel_Report::fInitXLA() { return engine::InitXla(); }

std::int16_t Czu_Excel_Report::fQuery(const std::string& sPK_NO_WSDL, const std::string& sWSDL,
                                      const std::string& sCHAR_SET,
                                      const std::string& sPK_NO_Last) {
  // Unlike the members above, this one does not store the endpoint itself but gives it to the
  // engine with the two keys.
  return engine::fQuery(sPK_NO_WSDL, sWSDL, sCHAR_SET, sPK_NO_Last);
}

std::string Czu_Excel_Report::fGet_DB_Value(const std::string& sWSDL, const std::string& sCHAR_SET,
                                            const std::string& sSQL, const std::string& sField) {
  // Sets the same two fields as UseEndpoint; they must be in place before the call below, which
  // receives only the statement and the field name.
  State().gs_Char_Set = sCHAR_SET;
  State().gs_WSDL = sWSDL;
  return engine::fGet_Field_Value(sSQL, sField);
}

std::int16_t Czu_Excel_Report::getExcelVersion() { return engine::ExcelVersion(); }

}  // namespace tarvo
