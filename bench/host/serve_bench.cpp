// Content serving: time per request for the UI document and the script module, each against a plain
// memory copy of the bytes the request returns. Run by hand; prints ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "configuration.hpp"
#include "redar/runtime/content.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Returns the median, over the rounds, of the average time per call. A round reads the clock just
// twice around perRound calls, so the cost of reading it is spread over them. With the 15 rounds
// used below, index 15 / 2 = 7 is the eighth sorted sample, with seven on either side; rounds must
// be at least 1.
template <class F>
double medianMicros(int rounds, int perRound, F&& body) {
  std::vector<double> samples;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < perRound; ++i) body();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / perRound);
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

}  // namespace

int main() {
  const auto& table = redar::host::uiAssets();
  const redar::rt::ContentPolicy policy{redar::host::contentSecurityPolicy(), true};
  std::string moduleUrl;
  for (const auto& entry : table.entries) {
    // The key is appended as it stands, so it has to bring its own leading slash. With several
    // scripts, the last in table order is measured.
    if (entry.key.ends_with(".js")) moduleUrl = "redar://localhost" + std::string(entry.key);
  }
  if (moduleUrl.empty()) {
    std::fprintf(stderr, "the asset table holds no script module: build the UI first\n");
    return 1;
  }
  std::printf("%-10s %10s %12s %14s %8s\n", "request", "bytes", "serve (us)", "memcpy (us)", "ratio");
  for (const auto& [name, url] :
       {std::pair<const char*, std::string>{"document", "redar://localhost/"}, {"module", moduleUrl}}) {
    const auto sample = redar::rt::handleContentRequest(table, policy, url);
    std::vector<char> destination(sample.body.size());
    // Volatile, so that the updates must really happen and the compiler cannot drop the timed work
    // as unused.
    volatile std::size_t sink = 0;
    // Bodies over 10000 bytes get 50 requests a round, others 2000; the copy below runs 20 times
    // as often, 1000 or 40000.
    const int perRound = sample.body.size() > 10000 ? 50 : 2000;
    const double serve = medianMicros(
        15, perRound, [&] { sink = sink + redar::rt::handleContentRequest(table, policy, url).body.size(); });
    const double copy = medianMicros(15, perRound * 20, [&] {
      std::memcpy(destination.data(), sample.body.data(), sample.body.size());
      sink = sink + static_cast<unsigned char>(destination[sink % destination.size()]);
    });
    std::printf("%-10s %10zu %12.2f %14.3f %7.0fx\n", name, sample.body.size(), serve, copy, serve / copy);
  }
  return 0;
}
