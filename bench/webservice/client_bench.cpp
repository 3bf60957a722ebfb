// Calls per second of wsm_Get_RstZipUnicode against a loopback server that
// answers a fixed small envelope, next to a plain libcurl POST loop of the same
// request and answer on one reused handle. The ratio of the two is the cost of
// the client's own work (envelope, XML checks, answer reading), which
// BM_ClientFrameWithoutNetwork measures alone.
//
//   build-webservice/bin/webservice_bench --benchmark_repetitions=8
//       --benchmark_enable_random_interleaving=true --benchmark_min_time=0.5
//       --benchmark_report_aggregates_only=true
#include "base/process_state.h"
#include "tarvo/clsws_zuRPT_OC4J.h"
#include "webservice/curl_transport.h"
#include "webservice/transport.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

// Both the loopback server and FixedAnswer return this text, so the client reads the same answer
// with and without the network.
const std::string kAnswer =
    "<?xml version='1.0' encoding='utf-8'?>"
    "<soap:Envelope xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/' "
    "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
    "xmlns:xsd='http://www.w3.org/2001/XMLSchema'><soap:Body>"
    "<ns1:Get_RstZipUnicodeResponse xmlns:ns1='MyWebService'>"
    "<return xsi:type='xsd:string'>eJxjYGBgYGRiZmFlY2cAAAWoAOU=</return>"
    "</ns1:Get_RstZipUnicodeResponse></soap:Body></soap:Envelope>";

// RealEnvelope pastes this into XML unescaped. Single quotes are fine in element text, but a < or
// & added here would make that envelope malformed.
const std::string kSql = "select PK_NO, REPORT_CODE from Report_Mail where STATUS = 'Q'";

class Server {
 public:
  // Binding comes before the thread starts, so port_ is set before url() can be read. The wait
  // keeps the constructor from returning until the server is listening.
  Server() {
    server_.set_tcp_nodelay(true);
    // About a billion requests per connection, so the loops are not interrupted by reconnects when
    // a keep-alive limit is reached.
    server_.set_keep_alive_max_count(1u << 30);
    server_.Post(".*", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kAnswer, "text/xml; charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes the listening call return, which lets join() finish; destroying a thread that is
  // still joinable would end the program.
  ~Server() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/svc"; }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// Started on first use and shared by the network benchmarks, so the startup wait falls before
// their timed loops.
Server& TheServer() {
  static Server server;
  return server;
}

void BM_ClientGetRstZipUnicode(benchmark::State& state) {
  tarvo::base::State().gs_WSDL = TheServer().url();
  tarvo::base::State().gs_Service_Password = "pw";
  tarvo::clsws_zuRPT_OC4J client;
  for (auto _ : state) {
    std::string zip = client.wsm_Get_RstZipUnicode(kSql, "0", "0", "");
    benchmark::DoNotOptimize(zip);
  }
  // kIsRate divides the count by the elapsed time: 20,000 iterations in 2 s show as 10,000
  // calls/s.
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// By default only the benchmark thread's CPU time counts, which leaves out the wait for the server
// thread.
BENCHMARK(BM_ClientGetRstZipUnicode)->UseRealTime();

// The client's own work alone: the transport hands back the answer at once.
class FixedAnswer : public tarvo::webservice::Transport {
 public:
  // Ignores the address. Touching the envelope keeps its construction from being optimised away;
  // the copy of kAnswer is part of the measured cost.
  tarvo::webservice::PostResult Post(const std::string&, const std::string& envelope) override {
    benchmark::DoNotOptimize(envelope.data());
    return {kAnswer, std::nullopt};
  }
};

void BM_ClientFrameWithoutNetwork(benchmark::State& state) {
  // Never contacted, since FixedAnswer answers in place of the network.
  tarvo::base::State().gs_WSDL = "http://127.0.0.1:1/svc";
  tarvo::base::State().gs_Service_Password = "pw";
  tarvo::clsws_zuRPT_OC4J client(std::make_unique<FixedAnswer>());
  for (auto _ : state) {
    std::string zip = client.wsm_Get_RstZipUnicode(kSql, "0", "0", "");
    benchmark::DoNotOptimize(zip);
  }
}
BENCHMARK(BM_ClientFrameWithoutNetwork);

// The bytes the client sends for the call measured below.
std::string RealEnvelope() {
  // The password and the three trailing arguments repeat what BM_ClientGetRstZipUnicode uses;
  // change them together, or the loops no longer send the same request.
  return "<?xml version='1.0' encoding='utf-8' ?><soap:Envelope "
         "xmlns:soap='http://schemas.xmlsoap.org/soap/envelope/' "
         "xmlns:soapenc='http://schemas.xmlsoap.org/soap/encoding/' "
         "xmlns:tns='http://tarvo.invalid/zu_RPT_Excel.wsdl' "
         "xmlns:types='http://tarvo.invalid/zu_RPT_Excel.wsdl/encodedTypes' "
         "xmlns:xsi='http://www.w3.org/2001/XMLSchema-instance' "
         "xmlns:xsd='http://www.w3.org/2001/XMLSchema'><soap:Body "
         "soap:encodingStyle='http://schemas.xmlsoap.org/soap/encoding/'><q1:Get_RstZipUnicode "
         "xmlns:q1='MyWebService'><sUser_Code xsi:type='xsd:string'>1</sUser_Code><sPassword "
         "xsi:type='xsd:string'>pw</sPassword><sSQL xsi:type='xsd:string'>" +
         kSql +
         "</sSQL><sUser_NO xsi:type='xsd:string'>0</sUser_NO><sReport_NO "
         "xsi:type='xsd:string'>0</sReport_NO><sReport_Param "
         "xsi:type='xsd:string'></sReport_Param></q1:Get_RstZipUnicode></soap:Body></"
         "soap:Envelope>";
}

// The libcurl transport alone with the same request and answer: shows that the
// transport itself costs what the plain loop costs.
void BM_TransportOnly(benchmark::State& state) {
  // One transport serves the whole loop, as one handle does in BM_PlainCurlPost.
  tarvo::webservice::CurlTransport t;
  const std::string url = TheServer().url();
  const std::string env = RealEnvelope();
  for (auto _ : state) {
    auto r = t.Post(url, env);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_TransportOnly)->UseRealTime();

// libcurl may deliver one answer in several pieces, so each is appended. Returning anything but
// the full byte count would make it abort the transfer.
std::size_t Append(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

void BM_PlainCurlPost(benchmark::State& state) {
  const std::string envelope = RealEnvelope();
  const std::string url = TheServer().url();
  CURL* easy = curl_easy_init();
  curl_slist* headers = nullptr;
  // A header name with nothing after the colon removes libcurl's own header, so neither Accept nor
  // Expect is sent.
  for (const char* h :
       {"accept-language: utf-8", "content-type: text/xml; charset=utf-8", "Accept:", "Expect:"})
    headers = curl_slist_append(headers, h);
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  // libcurl keeps only the pointer, so envelope must outlive the last transfer. The explicit size
  // below saves it from measuring the text with strlen.
  curl_easy_setopt(easy, CURLOPT_POSTFIELDS, envelope.data());
  curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(envelope.size()));
  for (auto _ : state) {
    // Append only adds, so without this the answers of all iterations would pile up in body.
    body.clear();
    if (curl_easy_perform(easy) != CURLE_OK) {
      state.SkipWithError("POST failed");
      // Leaves the loop without returning, so the list and the handle are still freed.
      break;
    }
    benchmark::DoNotOptimize(body);
  }
  state.counters["calls/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  // The handle refers to this list without copying it, so it can be freed only after the last
  // transfer.
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}
BENCHMARK(BM_PlainCurlPost)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
