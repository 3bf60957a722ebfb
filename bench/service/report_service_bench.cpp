// Requests per second and latency of Get_RstZipUnicode against a running
// tarvo_report_service on loopback: the one-row job query the component sends
// for every job, and a 10,000-row select, with 1 and 8 concurrent clients.
// Each client keeps one HTTP connection open, as the component's client does.
//
// Run: build/bin/tarvo_service_bench
// items_per_second is the request rate over all clients; latency_ms is the
// mean time one client waits for one answer. (With threads, Time is wall time
// divided by all clients' requests, i.e. the inverse of the rate.)
#include "tests/support/report_service.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace {

constexpr const char* kPassword = "bench-password";

tarvo::testing::ReportServiceProcess& Service() {
  static std::once_flag once;
  static std::unique_ptr<tarvo::testing::ReportServiceProcess> service;
  std::call_once(once, [] {
    tarvo::testing::ReportServiceOptions options;
    options.password = kPassword;
    options.seed_sql =
        "insert into Excel_Param_Mas_Buffer (PK_NO, USER_NAME, NAME, MAIL_TO, MSG_SUBJECT, "
        "MSG_BODY)"
        " with recursive n(i) as (select 1 union all select i + 1 from n where i < 1000)"
        " select i, 'user' || i, 'Name ' || i, 'user' || i || '@example.com', 'Report ' || i,"
        " 'Body text of the report mail number ' || i from n;"
        "insert into Excel_Report_Temp (PK_CODE, ROW_NO, COL1, COL2, COL3)"
        " with recursive n(i) as (select 1 union all select i + 1 from n where i < 10000)"
        " select 'bench', i, 'item ' || i, i * 1.5, 'text with <markup> & more ' || i from n;";
    service = std::make_unique<tarvo::testing::ReportServiceProcess>(options);
  });
  return *service;
}

std::string QueryEnvelope(const std::string& sql) {
  return "<?xml version='1.0' encoding='utf-8' ?><soap:Envelope "
         "xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/' "
         "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
         "xmlns:xsd='http://www.w3.org/2001/XMLSchema'><soap:Body "
         "soap:encodingStyle='http://schemas.xmlsoap.org/soap/encoding/'><q1:Get_RstZipUnicode "
         "xmlns:q1='MyWebService'><sUser_Code xsi:type='xsd:string'>1</sUser_Code><sPassword "
         "xsi:type='xsd:string'>" +
         std::string(kPassword) + "</sPassword><sSQL xsi:type='xsd:string'>" + sql +
         "</sSQL><sUser_NO xsi:type='xsd:string'>0</sUser_NO><sReport_NO "
         "xsi:type='xsd:string'>0</sReport_NO><sReport_Param xsi:type='xsd:string'></sReport_Param>"
         "</q1:Get_RstZipUnicode></soap:Body></soap:Envelope>";
}

void RunQueries(benchmark::State& state, const std::string& sql) {
  auto& service = Service();
  httplib::Client client("127.0.0.1", service.port());
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  client.set_read_timeout(60, 0);
  const std::string body = QueryEnvelope(sql);
  size_t bytes = 0;
  std::chrono::duration<double, std::milli> busy{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto res = client.Post("/tarvo_WebService/MyWebService", body, "text/xml; charset=utf-8");
    busy += std::chrono::steady_clock::now() - start;
    if (!res || res->status != 200) {
      state.SkipWithError("request failed");
      break;
    }
    bytes += res->body.size();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // Mean time from sending a request to having its whole answer, per client.
  state.counters["latency_ms"] = benchmark::Counter(
      state.iterations() ? busy.count() / static_cast<double>(state.iterations()) : 0.0,
      benchmark::Counter::kAvgThreads);
}

void BM_JobQuery(benchmark::State& state) {
  // The key moves on per iteration, like a mail service walking the queue.
  RunQueries(
      state,
      "select * from Excel_Param_Mas_Buffer where PK_NO &gt; 500 and rownum &lt;=1 order by PK_NO");
}

void BM_Select10000Rows(benchmark::State& state) {
  RunQueries(state, "select ROW_NO, COL1, COL2, COL3 from Excel_Report_Temp order by ROW_NO");
}

BENCHMARK(BM_JobQuery)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Select10000Rows)->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
