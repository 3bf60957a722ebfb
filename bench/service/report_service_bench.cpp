// Get_RstZipUnicode against a running tarvo_report_service on loopback, each
// figure next to its floor measured in the same run: the same SQL run
// directly on the service's database (SQLite, in this process, prepared for
// every run) plus an HTTP echo (Boost.Beast, a thread per connection) that
// answers a body of the same size as the service's answer, at the same
// concurrency; the clients are cpp-httplib. Requests: the one-row job query the
// component sends for every job, and a 10,000-row select; 1 and 8 clients,
// each on one kept-alive connection as the component's client holds it.
// Then the 99th percentile of the job query's latency, alone and while 1,000
// other connections each hold half a request.
//
// Run: build/bin/tarvo_service_bench --benchmark_repetitions=5
// (the summary then uses the medians)
// The summary after the table gives ratio = service rate / floor rate, where
// the floor's time per request is the SQL's plus the echo's; and the same
// with the SQL prepared once.
#include "service/sql_dialect.h"
#include "tests/support/raw_http.h"
#include "tests/support/report_service.h"

#include <benchmark/benchmark.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <httplib.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <sys/socket.h>
#include <vector>

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
constexpr const char* kPassword = "bench-password";
constexpr const char* kPath = "/tarvo_WebService/MyWebService";
constexpr const char* kJobQuery =
    "select * from Excel_Param_Mas_Buffer where PK_NO > 500 and rownum <=1 order by PK_NO";
constexpr const char* kBigSelect =
    "select ROW_NO, COL1, COL2, COL3 from Excel_Report_Temp order by ROW_NO";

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

std::string EscapeXml(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '&') out += "&amp;";
    else out += c;
  }
  return out;
}

std::string QueryEnvelope(const std::string& sql) {
  return "<?xml version='1.0' encoding='utf-8' ?><soap:Envelope "
         "xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/' "
         "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
         "xmlns:xsd='http://www.w3.org/2001/XMLSchema'><soap:Body "
         "soap:encodingStyle='http://schemas.xmlsoap.org/soap/encoding/'><q1:Get_RstZipUnicode "
         "xmlns:q1='MyWebService'><sUser_Code xsi:type='xsd:string'>1</sUser_Code><sPassword "
         "xsi:type='xsd:string'>" +
         std::string(kPassword) + "</sPassword><sSQL xsi:type='xsd:string'>" + EscapeXml(sql) +
         "</sSQL><sUser_NO xsi:type='xsd:string'>0</sUser_NO><sReport_NO "
         "xsi:type='xsd:string'>0</sReport_NO><sReport_Param xsi:type='xsd:string'></sReport_Param>"
         "</q1:Get_RstZipUnicode></soap:Body></soap:Envelope>";
}

std::unique_ptr<httplib::Client> KeptAliveClient(int port) {
  auto client = std::make_unique<httplib::Client>("127.0.0.1", port);
  client->set_keep_alive(true);
  client->set_tcp_nodelay(true);
  client->set_read_timeout(60, 0);
  return client;
}

// Posts the query's envelope to port until the state ends.
void PostLoop(benchmark::State& state, int port, const std::string& sql) {
  auto client = KeptAliveClient(port);
  const std::string body = QueryEnvelope(sql);
  for (auto _ : state) {
    auto res = client->Post(kPath, body, "text/xml; charset=utf-8");
    if (!res || res->status != 200) {
      const std::string why = res ? "HTTP " + std::to_string(res->status) + ": " +
                                        res->body.substr(0, 300)
                                  : "no answer: " + httplib::to_string(res.error());
      state.SkipWithError(("request failed, " + why).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

size_t AnswerSize(const std::string& sql) {
  auto client = KeptAliveClient(Service().port());
  auto res = client->Post(kPath, QueryEnvelope(sql), "text/xml; charset=utf-8");
  if (!res || res->status != 200) throw std::runtime_error("the service did not answer " + sql);
  return res->body.size();
}

// An HTTP server that answers every POST with a fixed body of the size of the
// service's answer to sql, with no needless work: a thread per connection
// (Boost.Beast, blocking reads, no poll before each read and write), header
// and body in one write, the body not copied.
class EchoServer {
 public:
  explicit EchoServer(size_t answer_bytes)
      : answer_(answer_bytes, 'A'),
        acceptor_(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    accepting_ = std::thread([this] {
      for (;;) {
        boost::system::error_code ec;
        asio::ip::tcp::socket socket(io_);
        acceptor_.accept(socket, ec);
        if (ec) return;
        std::lock_guard lock(mutex_);
        sockets_.push_back(std::make_unique<asio::ip::tcp::socket>(std::move(socket)));
        serving_.emplace_back([this, s = sockets_.back().get()] { Serve(*s); });
      }
    });
  }
  ~EchoServer() {
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    accepting_.join();
    for (auto& s : sockets_) ::shutdown(s->native_handle(), SHUT_RDWR);
    for (auto& t : serving_) t.join();
  }
  int port() const { return acceptor_.local_endpoint().port(); }

 private:
  void Serve(asio::ip::tcp::socket& socket) {
    namespace http = boost::beast::http;
    socket.set_option(asio::ip::tcp::no_delay(true));
    boost::beast::flat_buffer buffer;
    for (;;) {
      boost::beast::error_code ec;
      http::request<http::string_body> request;
      http::read(socket, buffer, request, ec);
      if (ec) return;
      http::response<http::span_body<const char>> answer{http::status::ok, request.version()};
      answer.set(http::field::content_type, "text/xml; charset=utf-8");
      answer.body() = {answer_.data(), answer_.size()};
      answer.keep_alive(request.keep_alive());
      answer.prepare_payload();
      http::write(socket, answer, ec);
      if (ec) return;
    }
  }

  std::string answer_;
  asio::io_context io_;
  asio::ip::tcp::acceptor acceptor_;
  std::thread accepting_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<asio::ip::tcp::socket>> sockets_;
  std::vector<std::thread> serving_;
};

EchoServer& Echo(const std::string& sql) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<EchoServer>> servers;
  std::lock_guard lock(mutex);
  auto& server = servers[sql];
  if (!server) server = std::make_unique<EchoServer>(AnswerSize(sql));
  return *server;
}

void BM_Service(benchmark::State& state, const char* sql) {
  PostLoop(state, Service().port(), sql);
}

void BM_Echo(benchmark::State& state, const char* sql) {
  const int port = Echo(sql).port();
  PostLoop(state, port, sql);
}

// The query as the service runs it (translated to SQLite), every value read
// as text, on this thread's own read-only connection; prepared for every run
// (BM_Sql, the floor), or once and reset between runs (BM_SqlPrepared, as the
// service keeps the statements of recent client queries), for comparison.
void RunSql(benchmark::State& state, const char* sql, bool prepare_once) {
  const std::string translated = tarvo::service::TranslateSelect(sql).sql;
  sqlite3* db = nullptr;
  sqlite3_open_v2(Service().db_path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* kept = nullptr;
  if (prepare_once) sqlite3_prepare_v2(db, translated.c_str(), -1, &kept, nullptr);
  size_t bytes = 0;
  for (auto _ : state) {
    sqlite3_stmt* stmt = kept;
    if (!stmt) sqlite3_prepare_v2(db, translated.c_str(), -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        sqlite3_column_text(stmt, i);
        bytes += static_cast<size_t>(sqlite3_column_bytes(stmt, i));
      }
    }
    if (kept) sqlite3_reset(kept);
    else sqlite3_finalize(stmt);
  }
  sqlite3_finalize(kept);
  sqlite3_close(db);
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations());
}

void BM_Sql(benchmark::State& state, const char* sql) { RunSql(state, sql, false); }
void BM_SqlPrepared(benchmark::State& state, const char* sql) { RunSql(state, sql, true); }

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

// Latencies (ms) of n job queries on one kept-alive connection.
std::vector<double> JobQueryLatencies(int n) {
  auto client = KeptAliveClient(Service().port());
  const std::string body = QueryEnvelope(kJobQuery);
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    const auto start = Clock::now();
    auto res = client->Post(kPath, body, "text/xml; charset=utf-8");
    if (!res || res->status != 200) throw std::runtime_error("request failed");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return ms;
}

void BM_P99UnderSlowConnections(benchmark::State& state) {
  tarvo::testing::RaiseDescriptorLimit();
  constexpr int kRequests = 3000;
  for (auto _ : state) {
    const double quiet = Percentile(JobQueryLatencies(kRequests), 0.99);
    std::vector<std::unique_ptr<tarvo::testing::RawConnection>> slow;
    for (int i = 0; i < 1000; ++i) {
      slow.push_back(std::make_unique<tarvo::testing::RawConnection>(Service().port()));
      slow.back()->Send(std::string("POST ") + kPath + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConte");
    }
    const double loaded = Percentile(JobQueryLatencies(kRequests), 0.99);
    state.counters["p99_ms_alone"] = quiet;
    state.counters["p99_ms_with_1000_slow"] = loaded;
    state.counters["ratio"] = loaded / quiet;
  }
}

BENCHMARK_CAPTURE(BM_Service, JobQuery, kJobQuery)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_Sql, JobQuery, kJobQuery)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_SqlPrepared, JobQuery, kJobQuery)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_Echo, JobQuery, kJobQuery)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK_CAPTURE(BM_Service, Select10000Rows, kBigSelect)
    ->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Sql, Select10000Rows, kBigSelect)
    ->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SqlPrepared, Select10000Rows, kBigSelect)
    ->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Echo, Select10000Rows, kBigSelect)
    ->Threads(1)->Threads(8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_P99UnderSlowConnections)->Iterations(1)->Unit(benchmark::kMillisecond);

// Keeps the request rate of every run, for the summary.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("items_per_second");
      if (it == run.counters.end()) continue;
      // With --benchmark_repetitions the median stands for the name.
      const std::string name = run.benchmark_name();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        rates_[run.run_name.str()] = it->second.value;
      else if (run.run_type == Run::RT_Iteration && !medians_.count(name))
        rates_[name] = it->second.value;
      if (run.run_type == Run::RT_Aggregate) medians_.insert(run.run_name.str());
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Summary() const {
    std::printf("\nratio to the floor (service rate / (1 / (1/sql rate + 1/echo rate))):\n");
    for (const char* query : {"JobQuery", "Select10000Rows"}) {
      for (const char* threads : {"1", "8"}) {
        auto rate = [&](const char* kind) {
          auto it = rates_.find(std::string("BM_") + kind + "/" + query +
                                "/real_time/threads:" + threads);
          return it == rates_.end() ? 0.0 : it->second;
        };
        const double service = rate("Service"), sql = rate("Sql"), echo = rate("Echo"),
                     prepared = rate("SqlPrepared");
        if (service > 0 && sql > 0 && echo > 0 && prepared > 0)
          std::printf(
              "  %-16s %s client(s): service %8.1f/s  floor %8.1f/s  ratio %.2f"
              "  (with the SQL prepared once: floor %8.1f/s  ratio %.2f)\n",
              query, threads, service, 1.0 / (1.0 / sql + 1.0 / echo),
              service * (1.0 / sql + 1.0 / echo), 1.0 / (1.0 / prepared + 1.0 / echo),
              service * (1.0 / prepared + 1.0 / echo));
      }
    }
  }

 private:
  std::map<std::string, double> rates_;
  std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Started from the main thread: the service ends with the thread that
  // started it (PR_SET_PDEATHSIG), and the clients' threads end after each run.
  Service();
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Summary();
  benchmark::Shutdown();
  return 0;
}
