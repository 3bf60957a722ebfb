// Building a mail with a 30 MB attachment, against the anchor of the same
// run: Base64-encoding the attachment alone (GLib's encoder, in 76-character
// lines, into a buffer reserved beforehand). Counters: "ratio" (build time /
// anchor time, target at most 1.5) and, for the build, "peak_ratio" (the
// growth of the peak resident set while the attachment is loaded and the mail
// built, / the mail's size; target at most 2).
#include "mail_message.h"

#include <benchmark/benchmark.h>
#include <glib.h>
#include <malloc.h>
#include <sodium.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

using namespace tarvo::mailer;

constexpr std::size_t kSize = 30u << 20;

std::string Attachment30MB() {
  std::string data(kSize, '\0');
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i + 8 <= data.size(); i += 8) {
    const std::uint64_t v = random();
    std::memcpy(data.data() + i, &v, 8);
  }
  return data;
}

// kB from /proc/self/status.
long Status(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  }
  return -1;
}

// Resets the peak resident set to the current one.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

double AnchorSeconds(const std::string& data) {
  const auto start = std::chrono::steady_clock::now();
  std::string out;
  out.reserve(data.size() / 57 * 78 + 80);
  gint state = 0, save = 0;
  std::string chunk(57 * 1024 * 4 / 3 + 1024, '\0');
  for (std::size_t i = 0; i < data.size(); i += 57 * 1024) {
    const std::size_t n = std::min<std::size_t>(57 * 1024, data.size() - i);
    // GLib's line-breaking encoder writes 76-character lines.
    const gsize w = g_base64_encode_step(reinterpret_cast<const guchar*>(data.data() + i), n, TRUE,
                                         chunk.data(), &state, &save);
    out.append(chunk.data(), w);
  }
  const gsize w = g_base64_encode_close(TRUE, chunk.data(), &state, &save);
  out.append(chunk.data(), w);
  benchmark::DoNotOptimize(out.data());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

MailMessage Mail(std::string data) {
  MailMessage m;
  m.from = (*ParseAddressList("Reports <reports@example.com>"))[0];
  m.to = *ParseAddressList("\"Dupont, Jean\" <jean@example.com>");
  m.subject = "Rapport mensuel – décembre";
  m.body = "Bonjour,\n\nle rapport est joint.\n";
  m.attachments.push_back({"rapport détaillé.xlsx", ContentTypeFor("r.xlsx"), std::move(data), ""});
  return m;
}

void BM_Base64Anchor(benchmark::State& state) {
  const std::string data = Attachment30MB();
  for (auto _ : state) {
    state.SetIterationTime(AnchorSeconds(data));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSize));
}

void BM_BuildMail(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("libsodium");
  // Large blocks always mapped and given back when freed, so that the
  // resident set shows what the build holds (not memory kept from before).
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 1 << 20);
  const std::string data = Attachment30MB();
  double build = 0, anchor = 0, peak_ratio = 0;
  for (auto _ : state) {
    anchor += AnchorSeconds(data);
    const long before = Status("VmRSS:");
    ResetPeak();
    // The copy stands for loading the attachment; it is part of the peak,
    // not of the time.
    MailMessage m = Mail(data);
    const RenderOptions options = NewRenderOptions(m, false);
    const auto start = std::chrono::steady_clock::now();
    const std::string text = RenderMessage(m, options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = Status("VmHWM:");
    build += seconds;
    peak_ratio = static_cast<double>(peak - before) * 1024.0 / static_cast<double>(text.size());
    state.SetIterationTime(seconds);
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["ratio"] = build / anchor;
  state.counters["peak_ratio"] = peak_ratio;
}

BENCHMARK(BM_Base64Anchor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_BuildMail)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
