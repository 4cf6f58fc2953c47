// Robots verdict costs: verdicts per second from the process's rules cache
// (the path a download thread takes for a site already known) with 1 and 4
// threads asking, and one Match of 1,000 sites the cache does not know,
// answered by tools/vali_sim on loopback.
//
// Usage: vali_bench [--sites N] [--seconds S]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "vali/hivali/hivali.h"
#include "vali_sim_process.h"

namespace {

typedef std::chrono::steady_clock Clock;

// Rules shaped like a real site's: a handful of Disallow patterns, one Allow.
const char kRulesText[] = "/private|/tmp|/cgi-bin|*.pdf$|/search?q=\t/private/open";

std::string Site(int i) { return "http://s" + std::to_string(i) + ".bench.test"; }

// A mix of allowed and forbidden paths.
std::string UrlOf(int site, int n) {
  static const char* const kPaths[] = {"/index.html", "/private/x", "/a/b.pdf", "/search?q=1",
                                       "/private/open/y", "/news/2024/05/item"};
  return Site(site) + kPaths[n % 6];
}

double CacheVerdicts(int threads, int sites, double seconds) {
  std::atomic<bool> stop{false};
  std::atomic<long> total{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::vector<std::string> urls;
      for (int i = 0; i < 4096; ++i) urls.push_back(UrlOf((i * 7919 + t) % sites, i));
      long n = 0;
      ROBOTS verdict;
      while (!stop.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 256; ++i) n += hivali::FromCache(urls[(n + i) & 4095], verdict);
      }
      total += n;
    });
  }
  auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& th : pool) th.join();
  double took = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(total.load()) / took;
}

bool UncachedMatch(int sites, double& ms) {
  testsupport::TempDir dir;
  testsupport::ValiSim sim;
  std::string rules;
  for (int i = 0; i < sites; ++i) {
    rules += "http://u" + std::to_string(i) + ".bench.test\t/private|/tmp|*.pdf$\t/private/open\n";
  }
  if (!sim.Start(dir, rules)) return false;
  hivali client(VALI::VALI_SID_R);
  if (client.Init("127.0.0.1", static_cast<unsigned>(sim.port())) != 0) return false;
  std::map<std::string, ROBOTS> batch;
  for (int i = 0; i < sites; ++i) batch["http://u" + std::to_string(i) + ".bench.test/private/x"];
  auto start = Clock::now();
  bool ok = client.Match(batch);
  ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  for (const auto& kv : batch) ok = ok && !kv.second.permit && !kv.second.cache;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int sites = 10000;
  double seconds = 2.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--sites") == 0) sites = atoi(argv[i + 1]);
    if (strcmp(argv[i], "--seconds") == 0) seconds = atof(argv[i + 1]);
  }
  if (!VALI::g_dict.Init(Vali::kRobotsDictSlots)) {
    fprintf(stderr, "rules cache set-up failed\n");
    return 1;
  }
  for (int i = 0; i < sites; ++i) VALI::g_dict.Insert(Site(i), kRulesText);
  printf("rules cache: %d sites, %zu slots\n", sites, Vali::kRobotsDictSlots);
  double one = CacheVerdicts(1, sites, seconds);
  double four = CacheVerdicts(4, sites, seconds);
  printf("verdicts/s from the cache, 1 thread:  %.0f\n", one);
  printf("verdicts/s from the cache, 4 threads: %.0f (%.2fx of 1 thread, %u cores)\n", four,
         four / one, std::thread::hardware_concurrency());
  double ms = 0;
  if (!UncachedMatch(1000, ms)) {
    fprintf(stderr, "Match of 1,000 uncached sites failed\n");
    return 1;
  }
  printf("one Match of 1,000 uncached sites against vali_sim: %.1f ms\n", ms);
  return 0;
}
