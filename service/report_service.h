// The report service's operations: one SOAP request in, one SOAP answer out.
// Operations with credentials are checked first (user element "1" and the
// service password), then run on the service database: client queries on
// read-only connections, changes in write transactions, so an operation either
// takes full effect or none.
//
// Thread-safe: Handle may be called from many threads at once; each call takes
// its own connections from the pools.
#pragma once

#include "service/credentials.h"
#include "service/database.h"
#include "service/group_commit.h"
#include "service/operation_catalogue.h"
#include "service/secret_box.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace tarvo::service {

class SoapRequest;

struct HttpAnswer {
  int status;        // 200 for an answer, 500 for a fault (SOAP 1.1 over HTTP)
  std::string body;  // the SOAP envelope
};

class ReportService {
 public:
  // db must already hold the schema (ApplySchema). A client query that runs
  // longer than query_time_limit is stopped and answered with a fault; a job
  // lease (Report_Mail_Operation "5") lasts lease_time. With secrets, sealed
  // attachment passwords are answered in clear in row sets; it must outlive
  // the service.
  ReportService(std::shared_ptr<SqlDatabase> db, CredentialCheck credentials,
                std::chrono::milliseconds query_time_limit = std::chrono::minutes(2),
                std::chrono::seconds lease_time = std::chrono::minutes(10),
                const SecretBox* secrets = nullptr);

  // Answers one request body. Never throws.
  HttpAnswer Handle(std::string_view request_body);

  // Stops client queries that are running or about to run (they answer a
  // soap:Server fault), so a stopping service does not wait for them.
  // Thread-safe.
  void BeginShutdown() { stopping_ = true; }

  // The text of the operation's return element for a parsed request. Throws
  // SoapFault.
  std::string Dispatch(const SoapRequest& request);

 private:
  struct Operation;
  static const Operation* FindOperation(std::string_view name);

  std::string GetRstZipUnicode(const SoapRequest& r);
  std::string ReportGetTime(const SoapRequest& r);
  std::string ReportMailOperation(const SoapRequest& r);
  std::string ReportDeleteExcelTemp(const SoapRequest& r);
  std::string ExcelSettingSave(const SoapRequest& r);
  std::string Version(const SoapRequest& r);
  std::string UserCheck(const SoapRequest& r);
  std::string GetConstant(const SoapRequest& r);
  std::string GetGLRPTData(const SoapRequest& r);
  std::string GetFinanceData(const SoapRequest& r);
  std::string ReportSave(const SoapRequest& r);
  std::string ReportFieldSave(const SoapRequest& r);
  std::string ReportImportSave(const SoapRequest& r);
  std::string ReportLOCSave(const SoapRequest& r);
  std::string ReportRightSave(const SoapRequest& r);
  std::string CharsetSave(const SoapRequest& r);
  std::string ReportTermSave(const SoapRequest& r);
  std::string GetReportRight(const SoapRequest& r);
  std::string GetLOCRight(const SoapRequest& r);
  std::string ReportReOrder(const SoapRequest& r);
  std::string ReportDeleteReports(const SoapRequest& r);
  std::string OutTimeCheck(const SoapRequest& r);
  std::string OutTimeModify(const SoapRequest& r);
  std::string ReportGEORight(const SoapRequest& r);
  std::string ReportRunPLSQL(const SoapRequest& r);

  std::shared_ptr<SqlDatabase> db_;
  CredentialCheck credentials_;
  std::chrono::milliseconds query_time_limit_;
  std::chrono::seconds lease_time_;
  SessionPool readers_;
  SessionPool writers_;
  std::unique_ptr<GroupCommit> commits_;  // SQLite: leases and outcomes
  std::atomic<bool> stopping_ = false;
  const SecretBox* secrets_;
};

}  // namespace tarvo::service
