// Czu_Excel_Report: the report object through which the mail service drives
// the component. fInit gives it the install folder and loads the process-wide
// settings; fGet_Setting loads its m_ properties; fQuery fetches one job of an
// endpoint's queue and has its report produced by the spreadsheet add-in; the
// fGet_ getters read the job; the outcome members report it back.
//
// Every member runs on the caller's thread and never throws: failures become
// the documented result (1 success, -1 failure, 0 nothing found, empty text,
// false) and a line in the day's log. The process-wide state (endpoint,
// character set, web-service client, spreadsheet, database connection, current
// job) is shared by every report object of the process; destroying any report
// object closes the database, quits the spreadsheet and clears that state.
#pragma once

#include "tarvo/variant.h"

#include <cstdint>
#include <string>

namespace tarvo {

class Czu_Excel_Report {
 public:
  Czu_Excel_Report() = default;
  ~Czu_Excel_Report();
  Czu_Excel_Report(const Czu_Excel_Report&) = delete;
  Czu_Excel_Report& operator=(const Czu_Excel_Report&) = delete;

  // Settings properties: filled by fGet_Setting (all but m_Overtime), otherwise
  // only the caller writes them.
  std::int16_t m_Overtime = 0;
  std::string m_Socket_Server;
  std::string m_Socket_Port;
  std::string m_SMTP_Server;
  std::string m_SMTP_Port;
  std::string m_Mail_Encoding;
  std::string m_SMTP_NeedCheck;
  std::string m_Mail_User;
  std::string m_Mail_Password;
  std::string m_Mail_From;
  std::string m_MAIL_URL_PATH;
  std::string m_MAIL_FILE_PATH;
  std::string m_MAIL_ATTACHMENT_URL;
  std::string m_WSDL;
  std::string m_MODEL_PATH;
  std::string m_CHAR_SET;
  std::string m_MAIL_QUERY_NEXT;
  std::string m_MAIL_INTERVAL_TIME;
  std::string m_MAIL_INTERVAL;
  std::string m_MAIL_TIME;
  std::string m_MAIL_OVERTIME_DAYS;
  std::string m_MAIL_AUTO_START_OS;
  std::string m_MAIL_AUTO_START_SERVICE;

  // 1 when initialised from the install folder pPath ('/' added when missing;
  // empty: the folder of the component library), -1 when it broke off.
  std::int16_t fInit(const std::string& pPath);
  // Value of a system setting at the current endpoint's service, or "".
  std::string fGet_SYS_SETTING(const std::string& sSET_ID);
  // Caption of a term in the caption language, or sDefault.
  std::string fGet_Term(std::int16_t iTerm_NO, const std::string& sDefault);
  // Loads the 22 settings properties: 1, or -1 after a critical message.
  std::int16_t fGet_Setting();
  // Asks the service to purge data overdue by m_MAIL_OVERTIME_DAYS: 1, or -1.
  std::int16_t fDelete_OverTime_Data(const std::string& sWSDL, const std::string& sCHAR_SET);
  // Reports the current job as mailed: 1 when recorded, -1 otherwise.
  std::int16_t fReport_Mail_Success(const std::string& sWSDL, const std::string& sCHAR_SET);
  // Reports the current job as failed with sMessage: 1 when recorded, else -1.
  std::int16_t fReport_Mail_Fail(const std::string& sWSDL, const std::string& sCHAR_SET,
                                 const std::string& sMessage);
  // Shows the settings dialog modally and returns empty once it is closed; when
  // it cannot be shown (no display) the reason is shown with the critical icon.
  automation::Variant fSetting_Show();

  // Fields of the current job record (the job the last fQuery fetched).
  std::string fGet_PK_NO();
  std::string fGet_Report_Code();
  std::string fGet_Attachment_FLG();
  std::string fGet_Report_Name();
  std::string fGet_Mail_FROM();
  std::string fGet_Mail_To();
  std::string fGet_Mail_CC();
  std::string fGet_Mail_BCC();
  std::string fGet_Mail_SUBJECT();
  std::string fGet_Mail_BODY();
  std::string fGet_NEED_MAIL();
  std::string fGet_NEED_FAX();
  std::string fGet_FAX_NUMBER();
  std::string fGet_Attachment();

  // Shows or hides the shared spreadsheet; bVisible is only read. True unless
  // an existing spreadsheet refused.
  bool fSetExcel_Visible(bool& bVisible);
  // The endpoint list XML, or "" on failure.
  std::string fGet_WSDL_CHAR();
  // Asks the service to clear its temporary report data: true once asked.
  bool fDelete_Excel_Temp(const std::string& sWSDL, const std::string& sCHAR_SET);
  // Starts the spreadsheet with the add-in and runs its start-up macro; 1.
  std::int16_t fInitXLA();
  // Fetches the next job of an endpoint after sPK_NO_Last and produces its
  // report: 1 job ready, 0 no job, -1 failure.
  std::int16_t fQuery(const std::string& sPK_NO_WSDL, const std::string& sWSDL,
                      const std::string& sCHAR_SET, const std::string& sPK_NO_Last);
  // Column sField of the first row the service returns for sSQL, or "".
  std::string fGet_DB_Value(const std::string& sWSDL, const std::string& sCHAR_SET,
                            const std::string& sSQL, const std::string& sField);
  // Major version of the shared spreadsheet, 12 when it cannot be read.
  std::int16_t getExcelVersion();
};

}  // namespace tarvo
