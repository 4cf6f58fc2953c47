/*
 * Runs an end-to-end crawl test by writing config and URL files into a per-run directory, then
 * starting a DNS stub, a cache stub, a Python HTTP simulator, one or more dispatcher simulators,
 * and finally the crawler, which is pointed at all of them. Start runs these steps in that order
 * and stops at the first failure, because later steps need ports chosen or reported by earlier
 * ones. The HTTP and proxy ports fill PORT and PROXY in URLs and route values, and dispatcher
 * ports go into the crawler's server_addrs. Afterwards the test judges progress by reading the
 * crawler's message, audit and record logs and each dispatcher's JSON call log. The destructor
 * reports unexpected crawler output as a test failure.
 */
#include "crawl_run.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "LogSink.h"
#include "crawler_output.h"
#include "record_file.h"

namespace e2e {

namespace {

// Milliseconds to wait for a started simulator, HTTP or dispatcher, to report that it is ready.
constexpr int kStartMs = 15000;
constexpr int kHttpStartAttempts = 3;

// Gets a loopback TCP port from BindLoopback, closes that socket at once and returns the port, so
// nothing holds the port once it is returned.
int FreeTcpPort() {
  int port = 0;
  close(crawler_test::BindLoopback(SOCK_STREAM, port));
  return port;
}

// http_sim turns JSON strings of routes back into bytes as latin-1.
using log_server::JsonBytes;

// Counts audit lines that begin with tab, "emit", tab and also contain a download stage tag;
// WaitFinished compares this count with the expected number of items. A line starting "emit"
// without the leading tab is not counted.
int CountEmitLines(const std::string& audit) {
  int n = 0;
  for (const std::string& line : Lines(audit)) {
    if (line.compare(0, 6, "\temit\t") == 0 &&
        line.find("\tstage:download_") != std::string::npos) {
      ++n;
    }
  }
  return n;
}

}  // namespace

// Sums every integer value in the JSON object named member on one line, reading only up to the
// first closing brace after it; returns 0 when the member is absent. For example, with member
// hosts_count and {"hosts_count":{"a":2,"b":-1}}, the body is {"a":2,"b":-1 and the sum is 1.
int SumOfCounts(const std::string& line, const std::string& member) {
  size_t at = line.find("\"" + member + "\":{");
  if (at == std::string::npos) return 0;
  size_t end = line.find('}', at);
  static const std::regex count(":(-?[0-9]+)");
  std::string body = line.substr(at + member.size() + 3, end - at - member.size() - 3);
  int sum = 0;
  for (std::sregex_iterator it(body.begin(), body.end(), count), last; it != last; ++it) {
    sum += atoi((*it)[1].str().c_str());
  }
  return sum;
}

// With no fixed port, each HTTP start attempt picks a free port of its own.
CrawlRun::CrawlRun() : CrawlRun(0) {}

// A nonzero originPort pins the HTTP simulator's main port across every attempt, while the proxy
// port is still picked fresh. The "run" directory made here is the crawler's working directory.
CrawlRun::CrawlRun(int originPort) : m_fixedPort(originPort) {
  mkdir(m_dir.File("run").c_str(), 0755);
}

// Each unexpected line of crawler output becomes a non-fatal failure of the current test, so a
// test can pass its own checks and still fail here.
CrawlRun::~CrawlRun() {
  for (const std::string& line : OwnOutputFaults()) ADD_FAILURE() << "crawler output: " << line;
}

std::vector<std::string> CrawlRun::OwnOutputFaults() const {
  return testsupport::CrawlerOutputFaults({m_dir.File("crawler.out"), m_dir.File("crawler.err")},
                                          m_dir.File("errors.log"), m_expectedErrors);
}

std::string CrawlRun::Fill(std::string text) const {
  text = std::regex_replace(text, std::regex("PORT"), std::to_string(m_port));
  return std::regex_replace(text, std::regex("PROXY"), std::to_string(m_proxyPort));
}

std::string CrawlRun::Url(const std::string& host, const std::string& path) const {
  return "http://" + host + ":" + std::to_string(m_port) + path;
}

// Each step runs only if all before it succeeded. A nonzero m_dispatcherPort means the dispatchers
// were already started, so they are left running.
bool CrawlRun::Start(const std::string& hosts, const std::string& cachedHosts, const Routes& routes,
                     const std::string& urls, const std::string& ini) {
  return m_dns.Start(m_dir, hosts) && m_cache.Start(m_dir, cachedHosts, m_cacheOptions) &&
         StartHttp(routes) && (m_dispatcherPort != 0 || StartDispatcher(Fill(urls), 0)) &&
         StartCrawler(ini);
}

// Dispatcher 0 comes back on its old port, so the server address already written into the
// crawler's config still points at it.
bool CrawlRun::RestartDispatcher(const std::string& urls) {
  m_dispatcher.Stop();
  return StartDispatcherAt(0, Fill(urls), m_dispatcherPort);
}

// Sends SIGTERM, waits until crawler.log holds at least downloadThreads lines ending in ": exit",
// then sends SIGTERM again and returns the exit status; returns -1 if those lines do not appear
// within timeout_ms.
int CrawlRun::Terminate(int downloadThreads, int timeout_ms) {
  auto exits = [&] {
    int n = 0;
    for (const std::string& line : Lines(Messages())) {
      // The length check keeps compare from starting past the end of a short line.
      n += line.size() > 6 && line.compare(line.size() - 6, 6, ": exit") == 0;
    }
    return n;
  };
  Signal(SIGTERM);
  if (!testsupport::WaitUntil([&] { return exits() >= downloadThreads; }, timeout_ms)) return -1;
  Signal(SIGTERM);
  return Exit(timeout_ms);
}

// Takes the crawler's peak resident size in kB from the VmHWM line of its /proc status file, or -1
// when no such line is found.
long CrawlRun::CrawlerPeakKb() const {
  static const std::regex peak("VmHWM:\\s*([0-9]+) kB");
  const std::string status =
      testsupport::ReadFile("/proc/" + std::to_string(m_crawler.pid()) + "/status");
  std::smatch m;
  return std::regex_search(status, m, peak) ? atol(m[1].str().c_str()) : -1;
}

// The routes name the server's own ports, so they are chosen before it
// starts; another process may take one meanwhile, hence a few fresh tries.
bool CrawlRun::StartHttp(const Routes& routes) {
  for (int attempt = 0; attempt < kHttpStartAttempts; ++attempt) {
    m_port = m_fixedPort != 0 ? m_fixedPort : FreeTcpPort();
    m_proxyPort = FreeTcpPort();
    if (StartHttpOnce(routes)) return true;
    m_http.Stop();
  }
  return false;
}

// Writes routes as a JSON object keyed by path, each value an object of string fields with PORT
// and PROXY filled in, then starts http_sim on both ports. For example, route "/w1" with delay "3"
// becomes "/w1": {"delay": "3"}.
bool CrawlRun::StartHttpOnce(const Routes& routes) {
  std::string json = "{";
  for (const auto& route : routes) {
    json += (json.size() > 1 ? ",\n" : "\n") + JsonBytes(route.first) + ": {";
    bool first = true;
    for (const auto& kv : route.second) {
      json += (first ? "" : ", ") + JsonBytes(kv.first) + ": " + JsonBytes(Fill(kv.second));
      first = false;
    }
    json += "}";
  }
  std::string file = crawler_test::WriteIn(m_dir, "routes.json", json + "\n}\n");
  std::string ready = m_dir.File("http.ready");
  if (!m_http.Start({"/usr/bin/python3", CRAWLER_SOURCE_DIR "/tools/http_sim/http_sim.py", "--http",
                     std::to_string(m_port), "--http-proxy", std::to_string(m_proxyPort),
                     "--routes", file, "--log", m_dir.File("http.log"), "--ready-file", ready},
                    m_dir.path(), {}, m_dir.File("http.out"), m_dir.File("http.err"))) {
    return false;
  }
  // The wait also ends if Wait(0) reports the simulator has exited. Success then still needs a
  // closing brace in the ready file, so an early exit returns false.
  return testsupport::WaitUntil(
             [&] {
               return testsupport::ReadFile(ready).find('}') != std::string::npos ||
                      m_http.Wait(0) != -1;
             },
             kStartMs) &&
         testsupport::ReadFile(ready).find('}') != std::string::npos;
}

// Port 0 lets dispatcher 0 choose. Each entry of m_moreUrls then gets its own dispatcher and port
// slot, and every index in m_hungAtStart is stopped with SIGSTOP, leaving that dispatcher
// listening but not running.
bool CrawlRun::StartDispatcher(const std::string& urls, int port) {
  m_dispatcherPort = port;
  if (!StartDispatcherAt(0, urls, m_dispatcherPort)) return false;
  // Slots are sized before the loop because each start writes its port back through a reference
  // into this vector.
  m_morePorts.assign(m_moreUrls.size(), 0);
  for (size_t i = 0; i < m_moreUrls.size(); ++i) {
    m_more.push_back(std::make_unique<testsupport::Child>());
    if (!StartDispatcherAt(i + 1, Fill(m_moreUrls[i]), m_morePorts[i])) return false;
  }
  for (int index : m_hungAtStart) SignalDispatcher(index, SIGSTOP);
  return true;
}

// Dispatcher 0 keeps the file names it always had: dispatcher.log, ...
std::string CrawlRun::DispatcherFile(size_t index, const std::string& name) const {
  // For example, index 2 with ".log" gives dispatcher2.log.
  return m_dir.File(index == 0 ? "dispatcher" + name : "dispatcher" + std::to_string(index) + name);
}

// The port file is removed first so a number left from an earlier start is not read as this
// start's port. The wait stores the first positive number written into port, updating the caller's
// variable in place.
bool CrawlRun::StartDispatcherAt(size_t index, const std::string& urls, int& port) {
  std::string portFile = DispatcherFile(index, ".port");
  unlink(portFile.c_str());
  const std::string urlFile = index == 0 ? "urls.txt" : "urls" + std::to_string(index) + ".txt";
  std::vector<std::string> argv = {CRAWLER_BIN_DIR "/dispatcher_sim",
                                   "-u",
                                   crawler_test::WriteIn(m_dir, urlFile, urls),
                                   "-p",
                                   std::to_string(port),
                                   "--port-file",
                                   portFile,
                                   "-o",
                                   DispatcherFile(index, ".log")};
  argv.insert(argv.end(), m_dispatcherOptions.begin(), m_dispatcherOptions.end());
  // Index i above 0 uses m_more[i-1], so StartDispatcher must create that child before this runs.
  testsupport::Child& child = index == 0 ? m_dispatcher : *m_more[index - 1];
  if (!child.Start(argv, m_dir.path(), {}, DispatcherFile(index, ".out"),
                   DispatcherFile(index, ".err"))) {
    return false;
  }
  return testsupport::WaitUntil(
      [&] { return (port = atoi(testsupport::ReadFile(portFile).c_str())) > 0; }, kStartMs);
}

void CrawlRun::SignalDispatcher(int index, int sig) {
  if (index == 0) {
    m_dispatcher.Signal(sig);
  } else if (index > 0 && static_cast<size_t>(index) <= m_more.size()) {
    m_more[index - 1]->Signal(sig);
  }
}

// Builds a logging config: general messages go to crawler.log as category|message, and record and
// audit lines go to their own files. The record and audit loggers are cut off from the root logger
// so their lines are not repeated in crawler.log. Errors go to errors.log, which the destructor
// checks, and m_logExtra is appended last.
bool CrawlRun::StartCrawler(const std::string& ini) {
  std::string klog =
      crawler_test::WriteIn(m_dir, "klog.conf",
                            "klog.rootLogger=INFO, F, E\n" +
                                testsupport::ErrorLogAppender("E", m_dir.File("errors.log")) +
                                "klog.appender.F=FileAppender\n"
                                "klog.appender.F.File=" +
                                m_dir.File("crawler.log") +
                                "\n"
                                "klog.appender.F.layout=PatternLayout\n"
                                "klog.appender.F.layout.ConversionPattern=%c|%m%n\n"
                                "klog.logger.search.download.scribe=INFO, R\n"
                                "klog.additivity.search.download.scribe=false\n"
                                "klog.appender.R=FileAppender\n"
                                "klog.appender.R.File=" +
                                m_dir.File("records.log") +
                                "\n"
                                "klog.appender.R.layout=PatternLayout\n"
                                "klog.appender.R.layout.ConversionPattern=%m%n\n"
                                "klog.logger.search.download.common.audit=INFO, A\n"
                                "klog.additivity.search.download.common.audit=false\n"
                                "klog.appender.A=FileAppender\n"
                                "klog.appender.A.File=" +
                                m_dir.File("audit.log") +
                                "\n"
                                "klog.appender.A.layout=PatternLayout\n"
                                "klog.appender.A.layout.ConversionPattern=%m%n\n" +
                                m_logExtra);
  std::string sample = testsupport::ReadFile(CRAWLER_SOURCE_DIR "/config/crawler.ini");
  std::string servers = "127.0.0.1:" + std::to_string(m_dispatcherPort);
  for (int port : m_morePorts) servers += ",127.0.0.1:" + std::to_string(port);
  sample = std::regex_replace(sample, std::regex("server_addrs = .*"), "server_addrs = " + servers);
  // Runs go on side by side: none listens on the sample's fixed port.
  sample = std::regex_replace(sample, std::regex("metrics_listen = .*"), "");
  // The test's own lines come first so that they win over these too.
  std::string own = ini + "\n[crawler]\nlog_file = " + klog + "\ndownload_thread_count = 2\n" +
                    "[dns]\ndns_port = " + std::to_string(m_dns.port()) +
                    "\ndns_server = 127.0.0.1\n[sinan]\nsinan_server = 127.0.0.1\nsinan_port = " +
                    std::to_string(m_cache.port()) + "\n";
  std::string config = crawler_test::WriteIn(m_dir, "crawler.ini", own + sample);
  std::vector<std::string> env = m_crawlerEnv;
  // Added after the test's own variables in m_crawlerEnv.
  env.push_back("vorn_pid_dir=" + m_dir.path());
  return m_crawler.Start({CRAWLER_BIN_DIR "/crawler", "-c", config}, m_dir.File("run"), env,
                         m_dir.File("crawler.out"), m_dir.File("crawler.err"));
}

// Polls crawler.log until the metrics line shows a port and returns it, or 0 if none appears
// within timeout_ms.
int CrawlRun::MetricsPort(int timeout_ms) const {
  static const std::regex listening(
      "search\\.download\\|metrics page on http://127\\.0\\.0\\.1:([0-9]+)/metrics");
  int port = 0;
  testsupport::WaitUntil(
      [&] {
        std::smatch m;
        const std::string messages = Messages();
        if (std::regex_search(messages, m, listening)) port = atoi(m[1].str().c_str());
        return port != 0;
      },
      timeout_ms);
  return port;
}

// Three pages for wave tests: /w0 has no delay field, and /w1 and /w2 carry rising delay values
// for http_sim.
const Routes& WaveRoutes() {
  static const Routes routes = {
      {"/w0", {{"body", "<html><title>zero</title></html>"}}},
      {"/w1", {{"body", "<html><title>one</title></html>"}, {"delay", "3"}}},
      {"/w2", {{"body", "<html><title>two</title></html>"}, {"delay", "6"}}},
  };
  return routes;
}

// Wave w points at /w<w>, and ?i= keeps each URL distinct. For example, 2 waves of 2 give /w0?i=0,
// /w0?i=1, /w1?i=0, /w1?i=1. PORT is left for Fill.
std::string WaveUrls(const std::string& host, int waves, int perWave) {
  std::string urls;
  for (int w = 0; w < waves; ++w) {
    for (int i = 0; i < perWave; ++i) {
      urls += "http://" + host + ":PORT/w" + std::to_string(w) + "?i=" + std::to_string(i) + "\n";
    }
  }
  return urls;
}

// Skips blank and comment lines. The value is what follows the last space, and the key is
// everything before it, labels included; for example, x{a="1"} 3 maps x{a="1"} to 3. A repeated
// key keeps its last value.
std::map<std::string, double> MetricSamples(const std::string& page) {
  std::map<std::string, double> samples;
  for (const std::string& line : Lines(page)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = strtod(line.c_str() + space + 1, nullptr);
  }
  return samples;
}

// Done when the audit log shows at least items download emits and the dispatcher calls account for
// at least items finished downloads. Those are counted as hosts_count sums from
// NotfiyDownloadFinish plus every concurr_cnt in NotfiyProxyDownloadFinish.
bool CrawlRun::WaitFinished(int items, int timeout_ms) {
  auto finished = [&] {
    if (CountEmitLines(Audit()) < items) return false;
    int fed = 0;
    for (const std::string& line : DispatcherCalls("NotfiyDownloadFinish")) {
      fed += SumOfCounts(line, "hosts_count");
    }
    static const std::regex proxied("\"concurr_cnt\":([0-9]+)");
    for (const std::string& line : DispatcherCalls("NotfiyProxyDownloadFinish")) {
      for (std::sregex_iterator it(line.begin(), line.end(), proxied), last; it != last; ++it) {
        fed += atoi((*it)[1].str().c_str());
      }
    }
    return fed >= items;
  };
  bool done = false;
  int status = -1;
  testsupport::WaitUntil(
      [&] {
        done = finished();
        // Exit(0) polls without waiting. A status other than -1 means the crawler ended, which
        // stops the wait early instead of running out timeout_ms.
        if (!done) status = Exit(0);
        return done || status != -1;
      },
      timeout_ms);
  if (!done && status != -1) {
    ADD_FAILURE() << "the crawler ended with status " << status << " before " << items
                  << " items were done; its standard error:\n"
                  << testsupport::ReadFile(m_dir.File("crawler.err"));
  }
  return done;
}

std::string CrawlRun::Records() const { return testsupport::ReadFile(m_dir.File("records.log")); }
std::string CrawlRun::Audit() const { return testsupport::ReadFile(m_dir.File("audit.log")); }
std::string CrawlRun::Messages() const { return testsupport::ReadFile(m_dir.File("crawler.log")); }
std::string CrawlRun::Requests() const { return testsupport::ReadFile(m_dir.File("http.log")); }

// Keeps lines of dispatcher index's log whose "call" field matches method exactly as written.
std::vector<std::string> CrawlRun::DispatcherCalls(const std::string& method, int index) const {
  std::vector<std::string> calls;
  for (const std::string& line :
       Lines(testsupport::ReadFile(DispatcherFile(static_cast<size_t>(index), ".log")))) {
    if (line.find("\"call\":\"" + method + "\"") != std::string::npos) calls.push_back(line);
  }
  return calls;
}

}  // namespace e2e
