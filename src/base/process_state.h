// Process-wide state shared by every report object, dialog and store routine of
// the component: the install folder, the gs_* values, the go_* objects and the
// current job record. The component starts no threads; this state is touched
// only from the caller's thread and the last writer wins.
//
// The state lives once per loaded library image, so every object created from
// the library in one process shares it.
#pragma once

#include <memory>
#include <string>

namespace tarvo {
class clsws_zuRPT_OC4J;
namespace excel {
class Application;
}
namespace store {
class Connection;
}
}  // namespace tarvo

namespace tarvo::base {

// The job that the last fQuery fetched. Every field is text as the service
// delivered it.
struct JobRecord {
  std::string PK_NO;
  std::string USER_ID;
  std::string USER_NAME;
  std::string NAME;
  std::string ORG_ID;
  std::string ORG_NAME;
  std::string LOC_ID;
  std::string LOC_NAME;
  std::string REPORT_CODE;
  std::string REPORT_NAME;
  std::string ATTACHMENT_FLG;
  std::string NEED_MAIL;
  std::string MAIL_FROM;
  std::string MAIL_TO;
  std::string MAIL_CC;
  std::string MAIL_BCC;
  std::string SUBJECT;
  std::string BODY;
  std::string NEED_FAX;
  std::string FAX_NUMBER;
  std::string RESULT_TYPE;
  std::string ATTACHMENTS;  // "URL&DISP_FILE_NAME&ATTACHUSER&ATTACHPWD<..." list
};

// Environment variable that overrides the installation's service password
// wherever the component reads it.
inline constexpr char kServicePasswordEnv[] = "TARVO_SERVICE_PASSWORD";

struct ProcessState {
  // Folder of the installation, always ending with '/'; empty until fInit (or
  // a program that hosts the component) sets it.
  std::string install_folder;

  std::string gs_WSDL;
  std::string gs_Char_Set;
  std::string gs_Terms_Char_Set;
  std::string gs_Socket_Server;
  std::string gs_Socket_Port;
  std::string gs_Model_Path;
  std::string gs_Service_Password;

  std::shared_ptr<clsws_zuRPT_OC4J> go_WebService;
  std::shared_ptr<excel::Application> go_Excel;
  std::shared_ptr<store::Connection> go_Connection;

  JobRecord job;
};

// The one state of this library image.
ProcessState& State();

// Puts every value back to its initial (empty) form, releasing the go_* objects.
// For tests and for programs that restart the component in one process.
void ResetState();

// Joins the install folder and a relative name ("log/2026-01-01.log").
std::string InstallPath(const std::string& relative);

}  // namespace tarvo::base
