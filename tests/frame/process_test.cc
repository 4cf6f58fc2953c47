// The built crawler binary run as an operator runs it: usage and start-up
// failures, the single-instance lock, status lines and shutdown.
#include "process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "crawler_output.h"
#include "kpub/threadlock.h"
#include "notify_listener.h"
#include "record_bytes.h"

namespace {

// One configuration value a test puts in place of the sample's.
struct Setting {
  std::string section;
  std::string key;
  std::string value;
};

using testsupport::Child;
using testsupport::CountPrefixed;
using testsupport::NotifyListener;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kCrawler = std::string(CRAWLER_BIN_DIR) + "/crawler";
// Far below the grace period: the idle threads only need waking.
constexpr int kPromptExitMs = 10000;

class CrawlerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    run_ = dir_.File("run");
    ASSERT_EQ(0, mkdir(run_.c_str(), 0755));
    log_ = dir_.File("crawler.log");
    WriteLogConfig(log_, "%D|%c|%m%n");
  }

  // The test's logging configuration: messages to `file` with `pattern`,
  // ERROR lines also to errors.log (checked after every run), then `more`.
  void WriteLogConfig(const std::string& file, const std::string& pattern,
                      const std::string& more = "") {
    WriteFile(dir_.File("klog.conf"),
              "klog.rootLogger=INFO, F, E\n" +
                  testsupport::ErrorLogAppender("E", dir_.File("errors.log")) +
                  "klog.appender.F=FileAppender\n"
                  "klog.appender.F.File=" +
                  file +
                  "\n"
                  "klog.appender.F.ImmediateFlush=true\n"
                  "klog.appender.F.layout=PatternLayout\n"
                  "klog.appender.F.layout.ConversionPattern=" +
                  pattern + "\n" + more);
  }

  // The sample configuration with this test's own values in front (the
  // first occurrence of a key wins). `drop` names a key to leave out, or a
  // "[section]" line, whose keys then fall into the section before it;
  // `set` replaces every line of its key with one right under its section.
  std::string WriteConfig(const std::string& drop = "", int threads = 2, const Setting& set = {}) {
    std::vector<std::pair<std::string, std::string>> keys = {
        {"log_file", dir_.File("klog.conf")},
        {"download_thread_count", std::to_string(threads)},
        {"crawler_name", "crawler-test"},
        // Tests run side by side: the system picks each a free port.
        {"metrics_listen", "127.0.0.1:0"},
    };
    const std::regex dropped(LinePattern(drop));
    const std::regex replaced(LinePattern(set.key));
    std::string text = "[crawler]\n";
    for (const auto& kv : keys) {
      std::string line = kv.first + " = " + kv.second;
      if (!std::regex_match(line, dropped) && !std::regex_match(line, replaced)) {
        text += line + "\n";
      }
    }
    std::istringstream sample(ReadFile(std::string(CRAWLER_SOURCE_DIR) + "/config/crawler.ini"));
    for (std::string line; std::getline(sample, line);) {
      if (!std::regex_match(line, dropped) && !std::regex_match(line, replaced)) {
        text += line + "\n";
      }
    }
    if (!set.key.empty()) {
      const std::string header = "[" + set.section + "]\n";
      const size_t at = text.find(header);
      EXPECT_NE(std::string::npos, at) << header;
      text.insert(at + header.size(), set.key + " = " + set.value + "\n");
    }
    std::string path = dir_.File("crawler.ini");
    WriteFile(path, text);
    return path;
  }

  // Lines of the key `name` (commented out or not), or the line `name`
  // itself when it is a "[section]"; nothing for an empty name.
  static std::string LinePattern(const std::string& name) {
    if (name.empty()) return "$^";
    if (name[0] == '[') return "\\s*\\[" + name.substr(1, name.size() - 2) + "\\]\\s*";
    return "^\\s*#?\\s*" + name + "\\s*=.*";
  }

  int RunToEnd(const std::vector<std::string>& args) {
    Child child;
    std::vector<std::string> argv = prefix_;
    argv.push_back(kCrawler);
    argv.insert(argv.end(), args.begin(), args.end());
    unlink(dir_.File("errors.log").c_str());
    EXPECT_TRUE(child.Start(argv, run_, {"vorn_pid_dir=" + dir_.path()}, dir_.File("out"),
                            dir_.File("err")));
    const int status = child.Wait(30000);
    CheckOwnOutput();
    return status;
  }

  // Fails the test for sanitizer reports and unexpected ERROR messages of
  // the run that just ended; every run starts these files afresh.
  void CheckOwnOutput() {
    for (const std::string& line : testsupport::CrawlerOutputFaults(
             {dir_.File("out"), dir_.File("err")}, dir_.File("errors.log"), expectedErrors_)) {
      ADD_FAILURE() << "crawler output: " << line;
    }
  }

  // Runs the crawler until three status lines are out, then sends one
  // SIGTERM; returns the log. With nothing in flight there is nothing to
  // wait for: the process exits on its own, long before the grace period.
  std::string RunAndStop(const std::string& config, const std::string& log) {
    Child child;
    unlink(dir_.File("errors.log").c_str());
    std::vector<std::string> argv = prefix_;
    argv.insert(argv.end(), {kCrawler, "-c", "/nonexistent-first", "-c", config});
    EXPECT_TRUE(child.Start(argv, run_, {"vorn_pid_dir=" + dir_.path()}, dir_.File("out"),
                            dir_.File("err")));
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
          std::string text = ReadFile(log);
          size_t n = 0;
          for (size_t p = text.find("pending_cnt:"); p != std::string::npos;
               p = text.find("pending_cnt:", p + 1)) {
            ++n;
          }
          return n >= 3;
        },
        10000));
    child.Signal(SIGTERM);
    EXPECT_EQ(0, child.Wait(kPromptExitMs));
    CheckOwnOutput();
    return ReadFile(log);
  }

  std::string Output(const std::string& stream, int i) {
    return dir_.File(stream + "." + std::to_string(i));
  }
  static size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
    return n;
  }
  std::string Out() { return ReadFile(dir_.File("out")); }
  std::string Err() { return ReadFile(dir_.File("err")); }

  TempDir dir_;
  std::string run_;
  std::string log_;
  // "logger|text" patterns of the ERROR messages a test provokes.
  std::vector<std::string> expectedErrors_;
  // A command the crawler runs under (prlimit, say); none by default.
  std::vector<std::string> prefix_;
};

TEST_F(CrawlerProcess, UsageErrorWithoutConfig) {
  struct Case {
    std::vector<std::string> args;
  } cases[] = {{{}}, {{"-c", ""}}, {{"-x"}}};
  for (const Case& c : cases) {
    EXPECT_EQ(255, RunToEnd(c.args));
    EXPECT_NE(std::string::npos, Err().find("Usage: " + kCrawler + " -c config-file")) << Err();
  }
}

// A start-up failure: what to take out of or put into the sample
// configuration, and the line that must name the cause.
struct StartupFailure {
  std::string drop;
  Setting set;
  std::string message;
};

// Failures found after the resolver thread has been made: its helpers must
// not be running when the process exits.
const StartupFailure kLateFailures[] = {
    {"[TldsDict]", {}, "please set [TldsDict] dict in config file"},
    {"dict", {}, "please set [TldsDict] dict in config file"},
    {"server_addrs", {}, "please set [ServerList] server_addrs in config file"},
    {"",
     {"ServerList", "server_addrs", "!!!"},
     "bad [ServerList] server_addrs in config file: \"!!!\""},
    {"", {"ServerList", "server_addrs", "localhost"}, "server_addrs in config file: \"localhost\""},
    {"", {"ServerList", "server_addrs", "127.0.0.1:99999"}, "\"127.0.0.1:99999\" is not host:port"},
};

// The messages of the start-up steps a cause makes fail, one after another.
const char kStepFailures[] =
    R"(^search\.download\|(CreateGlobalCounter|InitThread|CreateThread|ThreadMain|GetParameter|)"
    R"(DownLoadThread Create|Init DnsParse|Init DnsT|Init PullDataT|InitMetrics) fail\.$)";

// Failures found before the resolver thread exists.
const StartupFailure kEarlyFailures[] = {
    {"log_file", {}, "please set [crawler] log_file in config file"},
    {"crawler_name", {}, "please set [crawler] crawler_name in config file"},
    {"data_catogory", {}, "please set [crawler] data_catogory in config file"},
    {"download_thread_count", {}, "please set [crawler] download_thread_count in config file"},
    {"", {"download", "user_agent", ""}, "please set [download] user_agent in config file"},
};

TEST_F(CrawlerProcess, StartupFailuresNameTheirCause) {
  std::vector<StartupFailure> cases(std::begin(kEarlyFailures), std::end(kEarlyFailures));
  cases.insert(cases.end(), std::begin(kLateFailures), std::end(kLateFailures));
  expectedErrors_ = {R"(^search\.download\|please set \[\w+\] \w+ in config file$)",
                     R"(^search\.download\|bad \[ServerList\] server_addrs in config file: )",
                     R"(^search\.download\|Dispatcher2ClientsWrapper Init Faild\.$)",
                     kStepFailures};
  for (const StartupFailure& c : cases) {
    unlink(log_.c_str());
    EXPECT_EQ(255, RunToEnd({"-c", WriteConfig(c.drop, 2, c.set)})) << c.message;
    std::string all = Err() + Out() + ReadFile(log_);
    EXPECT_NE(std::string::npos, all.find(c.message)) << all;
    if (c.drop != "log_file") {
      std::string log = ReadFile(log_);
      EXPECT_NE(std::string::npos, log.find("CreateThread fail.")) << log;
      EXPECT_NE(std::string::npos, log.find("ThreadMain fail.")) << log;
    }
  }
}

// Each failure's lines name the file and line that found it, relative to
// the source tree: the reader's caller for a key, the step's own line for
// a step, never the helper that logs nor the build machine's path.
TEST_F(CrawlerProcess, StartupFailuresNameWhereTheyWereFound) {
  const struct {
    std::string drop;
    Setting set;
    std::string line;
  } cases[] = {
      {"download_thread_count",
       {},
       "src/process/lifecycle.cpp:|please set [crawler] download_thread_count in config file"},
      {"",
       {"download", "user_agent", ""},
       "src/download/DownLoadThread.cpp:|please set [download] user_agent in config file"},
      {"server_addrs",
       {},
       "dispatcher2/Dispatcher2ClientsWrapper.cpp:|please set [ServerList] server_addrs in config "
       "file"},
      {"server_addrs", {}, "src/process/lifecycle.cpp:|Init PullDataT fail."},
      {"server_addrs", {}, "src/process/lifecycle.cpp:|InitThread fail."},
  };
  expectedErrors_ = {R"(^.*\|please set \[\w+\] \w+ in config file$)", R"(^.*\| ?\w.* fail\.$)",
                     R"(^.*\|Dispatcher2ClientsWrapper Init Faild\.$)"};
  for (const auto& c : cases) {
    WriteLogConfig(log_, "%F:|%m%n");
    unlink(log_.c_str());
    EXPECT_EQ(255, RunToEnd({"-c", WriteConfig(c.drop, 2, c.set)}));
    const std::string log = ReadFile(log_);
    EXPECT_NE(std::string::npos, log.find(c.line)) << log;
    EXPECT_EQ(std::string::npos, log.find("required_key.cpp")) << log;
    for (const std::string& line : testsupport::Lines(log)) EXPECT_NE('/', line[0]) << line;
  }
}

// A number out of its range or not a number, and the range it must be in.
struct BadNumber {
  Setting set;
  std::string range;
};

const BadNumber kBadNumbers[] = {
    {{"crawler", "download_thread_count", "abc"}, "0 to 256"},
    {{"crawler", "download_thread_count", "-4"}, "0 to 256"},
    {{"crawler", "download_thread_count", "257"}, "0 to 256"},
    {{"download", "download_timeout", "five"}, "1 to 86400"},
    {{"download", "download_timeout", "0"}, "1 to 86400"},
    {{"download", "connect_timeout", "10s"}, "1 to 3600"},
    {{"download", "max_redirect_count", "101"}, "0 to 100"},
    {{"download", "meta_jump_max_second", "-1"}, "0 to 86400"},
    {{"download", "ignore_meta_jump_size", "4k"}, "0 to 2147483647"},
    {{"download", "download_max_length", "0"}, "1 to 1073741824"},
    {{"download", "download_res_flag", "2"}, "0 to 1"},
    {{"download", "auto_interface", "yes"}, "0 to 1"},
    {{"dns", "dns_port", "0"}, "1 to 65535"},
    {{"dns", "failed_host_ttl", "-1"}, "0 to 604800"},
    {{"sinan", "sinan_port", "x"}, "0 to 65535"},
    {{"vali", "vali_port", "99999"}, "0 to 65535"},
    {{"vali", "vali_permit", "on"}, "0 to 1"},
    {{"vali", "vali_check", "2"}, "0 to 1"},
    {{"ServerList", "dispatcher_timeout_ms", "abc"}, "100 to 50000"},
    {{"ServerList", "dispatcher_timeout_ms", "60000"}, "100 to 50000"},
    {{"ServerList", "dispatcher_timeout_ms", "5s"}, "100 to 50000"},
};

// Every number the crawler reads must be a whole number in its range; the
// one line names the section, the key and the value as written.
TEST_F(CrawlerProcess, BadNumbersStopStartUpNamingKeyAndValue) {
  const auto& cases = kBadNumbers;
  expectedErrors_ = {R"(^search\.download\|bad \[\w+\] \w+ in config file: ".*" is not a )"
                     R"(whole number from -?\d+ to \d+$)",
                     kStepFailures};
  for (const auto& c : cases) {
    unlink(log_.c_str());
    const std::string line = "search.download|bad [" + c.set.section + "] " + c.set.key +
                             " in config file: \"" + c.set.value +
                             "\" is not a whole number from " + c.range + "\n";
    EXPECT_EQ(255, RunToEnd({"-c", WriteConfig("", 2, c.set)})) << line;
    const std::string log = ReadFile(log_);
    EXPECT_EQ(1u, Count(log, "|" + line.substr(0, line.find(" in config")))) << log;
    EXPECT_NE(std::string::npos, log.find("|" + line)) << log;
    EXPECT_NE(std::string::npos, log.find("|search.download|ThreadMain fail.\n")) << log;
  }
}

// The descriptor limit against the configured threads: raised to the plan
// when the hard limit allows it, the idle connections fitted when it does
// not, and start-up (and the check) refused when busy transfers alone would
// not fit. Each run under prlimit with its own soft and hard limits.
TEST_F(CrawlerProcess, DescriptorLimitRaisedFittedOrRefused) {
  const struct {
    int threads;
    const char* limits;  // soft:hard
    int status;
    const char* line;
  } cases[] = {
      {4, "256:4096", 0, "open descriptor limit raised from 256 to 750"},
      {20, "256:2000", 0,
       "open descriptor limit 2000 is short of the 3550 that 20 download threads may use: each "
       "keeps at most 50 idle connections instead of 128"},
      {256, "1024:2000", 255,
       "[crawler] download_thread_count = 256 needs 12082 open descriptors; the hard limit is "
       "2000 (raise LimitNOFILE or ulimit -Hn)"},
  };
  expectedErrors_ = {R"(^search\.download\|\[crawler\] download_thread_count = 256 needs )",
                     kStepFailures};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limits);
    prefix_ = {"/usr/bin/prlimit", std::string("--nofile=") + c.limits};
    const std::string config = WriteConfig("", c.threads);
    unlink(log_.c_str());
    if (c.status == 0) {
      EXPECT_NE(std::string::npos, RunAndStop(config, log_).find(c.line));
      continue;
    }
    EXPECT_EQ(255, RunToEnd({"-c", config}));
    EXPECT_NE(std::string::npos, ReadFile(log_).find(c.line)) << ReadFile(log_);
    EXPECT_EQ(255, RunToEnd({"-t", "-c", config}));
    EXPECT_EQ(1u, Count(Err(), c.line)) << Err();
  }
}

// Each failure above, 50 times over, in parallel batches: a process that
// exits under threads still running (SIGABRT and the like) shows within a
// few runs on a loaded machine.
TEST_F(CrawlerProcess, RepeatedStartupFailuresAllExit255WithTheirMessage) {
  constexpr int kRuns = 50;
  constexpr int kBatch = 25;
  std::vector<StartupFailure> cases(std::begin(kLateFailures), std::end(kLateFailures));
  cases.push_back({"", {"download", "download_timeout", "five"}, "download_timeout in config"});
  cases.push_back({"", {"dns", "failed_host_ttl", "-1"}, "failed_host_ttl in config"});
  WriteFile(dir_.File("console.conf"),
            "klog.rootLogger=INFO, C\nklog.appender.C=ConsoleAppender\n"
            "klog.appender.C.layout=PatternLayout\n"
            "klog.appender.C.layout.ConversionPattern=%c|%m%n\n");
  for (const StartupFailure& c : cases) {
    std::string text = ReadFile(WriteConfig(c.drop, 2, c.set));
    text.replace(text.find(dir_.File("klog.conf")), dir_.File("klog.conf").size(),
                 dir_.File("console.conf"));
    const std::string config = dir_.File("console.ini");
    WriteFile(config, text);
    for (int first = 0; first < kRuns; first += kBatch) {
      Child children[kBatch];
      // A pid folder each: crawlers sharing one keep each other out.
      for (int i = 0; i < kBatch; ++i) {
        const std::string pids = Output("pid", i);
        mkdir(pids.c_str(), 0755);
        ASSERT_TRUE(children[i].Start({kCrawler, "-c", config}, run_, {"vorn_pid_dir=" + pids},
                                      Output("out", i), Output("err", i)));
      }
      for (int i = 0; i < kBatch; ++i) {
        EXPECT_EQ(255, children[i].Wait(30000)) << c.message << "\n" << ReadFile(Output("err", i));
        const std::string out = ReadFile(Output("out", i));
        EXPECT_NE(std::string::npos, out.find(c.message)) << out;
        EXPECT_NE(std::string::npos, out.find("search.download|ThreadMain fail.\n")) << out;
        for (const std::string& fault :
             testsupport::CrawlerOutputFaults({Output("out", i), Output("err", i)}, "", {})) {
          ADD_FAILURE() << "crawler output: " << fault;
        }
      }
      if (HasFailure()) return;
    }
  }
}

// The metrics address is checked like every value, and one that cannot be
// bound stops start-up too, after every thread was made: none may be left
// running when the process exits.
TEST_F(CrawlerProcess, MetricsAddressBadOrNotBindableStopsStartUp) {
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(0, bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  ASSERT_EQ(0, listen(taken, 1));
  ASSERT_EQ(0, getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len));
  const std::string inUse = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  const std::string notNumeric = "is not a numeric IPv4 address or a bracketed IPv6 address";
  const struct {
    std::string value;
    std::string message;
  } cases[] = {
      {"localhost:9464", "bad [crawler] metrics_listen in config file: \"localhost:9464\" " +
                             notNumeric + ", a colon and a port from 0 to 65535"},
      {"9464", "bad [crawler] metrics_listen in config file: \"9464\" " + notNumeric},
      {"127.0.0.1:65536",
       "bad [crawler] metrics_listen in config file: \"127.0.0.1:65536\" " + notNumeric},
      {inUse, "metrics_listen " + inUse + " cannot be bound: Address already in use"},
      {"192.0.2.1:9464", "metrics_listen 192.0.2.1:9464 cannot be bound: Cannot assign requested"},
  };
  expectedErrors_ = {R"(^search\.download\|bad \[crawler\] metrics_listen in config file: )",
                     R"(^search\.download\|metrics_listen \S+ cannot be bound: )", kStepFailures};
  for (const auto& c : cases) {
    unlink(log_.c_str());
    EXPECT_EQ(255, RunToEnd({"-c", WriteConfig("", 2, {"crawler", "metrics_listen", c.value})}))
        << c.value;
    const std::string log = ReadFile(log_);
    EXPECT_NE(std::string::npos, log.find("|search.download|" + c.message)) << log;
    EXPECT_NE(std::string::npos, log.find("|search.download|InitMetrics fail.\n")) << log;
    EXPECT_NE(std::string::npos, log.find("|search.download|ThreadMain fail.\n")) << log;
  }
  close(taken);
}

TEST_F(CrawlerProcess, UnreadableConfigFile) {
  std::string missing = dir_.File("missing.ini");
  EXPECT_EQ(255, RunToEnd({"-c", missing}));
  EXPECT_NE(std::string::npos, Err().find("open inifile [" + missing + "] error.")) << Err();
  EXPECT_NE(std::string::npos, Err().find("INIFile init fail. config-file is: " + missing))
      << Err();
}

TEST_F(CrawlerProcess, LockFileOfTheSamePidRefusesTheSecondInstance) {
  Child child;
  ASSERT_TRUE(child.StartHeld({kCrawler, "-c", WriteConfig()}, run_,
                              {"vorn_pid_dir=" + dir_.path()}, dir_.File("out"), dir_.File("err")));
  // This test process holds the lock file that the child will name after
  // its own pid.
  std::string lockPath = dir_.File(std::to_string(child.pid()));
  KPub::kFileLock lock(lockPath.c_str(), 0, 0);
  ASSERT_TRUE(lock.trylock());
  child.Release();
  EXPECT_EQ(1, child.Wait(30000));
  CheckOwnOutput();
  EXPECT_EQ("dup crawler\n", Out());
}

// A second crawler with the same pid folder, configuration and working
// directory: its own pid-named file is free, the folder's fixed-name lock
// is not.
TEST_F(CrawlerProcess, SecondCrawlerInTheSamePidFolderRefused) {
  const std::string config = WriteConfig();
  Child first;
  ASSERT_TRUE(first.Start({kCrawler, "-c", config}, run_, {"vorn_pid_dir=" + dir_.path()},
                          dir_.File("first.out"), dir_.File("first.err")));
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return ReadFile(log_).find("pending_cnt:") != std::string::npos; }, 10000));
  EXPECT_EQ(1, RunToEnd({"-c", config}));
  EXPECT_EQ("dup crawler\n", Out());
  first.Signal(SIGTERM);
  EXPECT_EQ(0, first.Wait(kPromptExitMs));
}

TEST_F(CrawlerProcess, LockFileDefaultsToParentOfWorkingDirectory) {
  Child child;
  ASSERT_TRUE(child.Start({kCrawler}, run_, {}, dir_.File("out"), dir_.File("err")));
  EXPECT_EQ(255, child.Wait(30000));
  CheckOwnOutput();
  EXPECT_EQ(0, access(dir_.File(std::to_string(child.pid())).c_str(), F_OK));
}

TEST_F(CrawlerProcess, StatusLinesEverySecondThenOneSigtermExitsNormally) {
  struct Case {
    int threads;
    int slots;
  } cases[] = {{2, 64}, {0, 0}};
  for (const Case& c : cases) {
    unlink(log_.c_str());
    std::string log = RunAndStop(WriteConfig("", c.threads), log_);
    EXPECT_NE(std::string::npos, log.find("|search.download|now start crawler.\n"));
    EXPECT_NE(std::string::npos, log.find("|search.download|exit normally.\n"));
    const std::string stamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";
    const std::string slots = std::to_string(c.slots);
    std::regex audit(stamp + R"(\|search\.download\.common\.audit\|\temit\t()" + stamp +
                     R"()\tcrawler_host:[^\t]+\tcrawler_name:crawler-test\tthread_cnt:)" + slots +
                     R"(\tdownloading_cnt:0\tmodule:crawler)");
    std::regex status(
        stamp +
        R"(\|search\.download\|crawler_host:[^\t]+\tcrawler_name:crawler-test\tthread_cnt:)" +
        slots + R"(\tdownloading_cnt:0\tpending_cnt:0)");
    int audits = 0, statuses = 0;
    std::vector<std::string> seconds;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_match(line, m, audit)) {
        ++audits;
        seconds.push_back(m[1].str());
      }
      if (std::regex_match(line, status)) ++statuses;
    }
    EXPECT_GE(audits, 3) << log;
    EXPECT_EQ(audits, statuses);
    for (size_t i = 1; i < seconds.size(); ++i) EXPECT_NE(seconds[i - 1], seconds[i]);
  }
}

TEST_F(CrawlerProcess, ServiceManagerHearsReadyStatusWatchdogAndStopping) {
  struct Case {
    std::string socket;
    std::string watchdogPid;  // "self" for the crawler's own pid
    bool pings;
  } cases[] = {
      {dir_.File("notify.sock"), "", true},
      {"@crawler-notify-test-" + std::to_string(getpid()), "self", true},
      {dir_.File("notify.sock"), "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.socket + " WATCHDOG_PID=" + c.watchdogPid);
    NotifyListener listener(c.socket);
    ASSERT_TRUE(listener.Bound());
    std::vector<std::string> env = {"vorn_pid_dir=" + dir_.path(), "NOTIFY_SOCKET=" + c.socket,
                                    "WATCHDOG_USEC=2000000"};
    // WATCHDOG_PID names the process the watchdog is meant for; a shell
    // that execs the crawler gives it its own pid.
    std::vector<std::string> argv = {kCrawler, "-c", WriteConfig()};
    if (c.watchdogPid == "self") {
      argv.insert(argv.begin(), {"/bin/sh", "-c", "export WATCHDOG_PID=$$; exec \"$0\" \"$@\""});
    } else if (!c.watchdogPid.empty()) {
      env.push_back("WATCHDOG_PID=" + c.watchdogPid);
    }
    Child child;
    ASSERT_TRUE(child.Start(argv, run_, env, dir_.File("out"), dir_.File("err")));
    // Three status intervals: enough for two pings at half the interval.
    listener.Collect(
        [](const std::vector<std::string>& m) { return CountPrefixed(m, "STATUS=") >= 4; }, 15000);
    child.Signal(SIGTERM);
    listener.Collect(
        [](const std::vector<std::string>& m) { return CountPrefixed(m, "STOPPING=1") > 0; },
        kPromptExitMs);
    EXPECT_EQ(0, child.Wait(kPromptExitMs));
    CheckOwnOutput();
    const std::vector<std::string>& m = listener.messages;
    ASSERT_FALSE(m.empty());
    EXPECT_EQ("READY=1", m.front());
    EXPECT_EQ("STOPPING=1", m.back());
    EXPECT_GE(CountPrefixed(m, "STATUS=0 of 64 slots downloading, 0 pending, 0 waiting"), 4u);
    EXPECT_EQ(c.pings, CountPrefixed(m, "WATCHDOG=1") >= 2) << CountPrefixed(m, "WATCHDOG=1");
  }
}

// logrotate renames the message file and the audit file (a plain and a
// size-rolling appender) and sends SIGUSR1 from its postrotate script; the
// crawler's next lines go to new files of the old names.
TEST_F(CrawlerProcess, LogrotateRotatesAndSigusr1ReopensEveryLogFile) {
  const std::string logs = dir_.File("logs");
  ASSERT_EQ(0, mkdir(logs.c_str(), 0755));
  WriteLogConfig(logs + "/crawler.log", "%c|%m%n",
                 "klog.logger.search.download.common.audit=INFO, A\n"
                 "klog.additivity.search.download.common.audit=false\n"
                 "klog.appender.A=RollingFileAppender\n"
                 "klog.appender.A.File=" +
                     logs +
                     "/audit.log\n"
                     "klog.appender.A.MaxFileSize=100MB\n"
                     "klog.appender.A.layout=PatternLayout\n"
                     "klog.appender.A.layout.ConversionPattern=%m%n\n");
  Child crawler;
  ASSERT_TRUE(crawler.Start({kCrawler, "-c", WriteConfig()}, run_, {"vorn_pid_dir=" + dir_.path()},
                            dir_.File("out"), dir_.File("err")));
  const std::string message = logs + "/crawler.log";
  const std::string audit = logs + "/audit.log";
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] { return ReadFile(audit).find("\temit\t") != std::string::npos; }, 10000));
  WriteFile(dir_.File("logrotate.conf"), logs + "/*.log {\n  rotate 2\n  sharedscripts\n" +
                                             "  postrotate\n    kill -USR1 " +
                                             std::to_string(crawler.pid()) + "\n  endscript\n}\n");
  Child logrotate;
  ASSERT_TRUE(logrotate.Start({"/usr/sbin/logrotate", "-f", "-s", dir_.File("logrotate.state"),
                               dir_.File("logrotate.conf")},
                              dir_.path(), {}, dir_.File("logrotate.out"),
                              dir_.File("logrotate.err")));
  ASSERT_EQ(0, logrotate.Wait(30000)) << ReadFile(dir_.File("logrotate.err"));
  EXPECT_TRUE(testsupport::WaitUntil(
      [&] {
        return ReadFile(message).find("pending_cnt:") != std::string::npos &&
               ReadFile(audit).find("\temit\t") != std::string::npos;
      },
      10000))
      << ReadFile(message);
  crawler.Signal(SIGTERM);
  EXPECT_EQ(0, crawler.Wait(kPromptExitMs));
  CheckOwnOutput();
  const std::string before = ReadFile(message + ".1");
  EXPECT_NE(std::string::npos, before.find("search.download|now start crawler.\n"));
  EXPECT_EQ(std::string::npos, before.find("log files reopened")) << before;
  EXPECT_NE(std::string::npos, ReadFile(audit + ".1").find("\temit\t"));
  const std::string after = ReadFile(message);
  // F, A and the test's own error file E.
  EXPECT_NE(std::string::npos, after.find("search.download|log files reopened: 3\n")) << after;
  EXPECT_NE(std::string::npos, after.find("search.download|exit normally.\n"));
}

// Gives `set.key` the one value `set.value` in the configuration text: every
// line of the key goes (the dispatcher pool's reader takes the last one)
// and one goes right under the section's header.
void SetKey(std::string& text, const Setting& set) {
  const std::regex line("^\\s*#?\\s*" + set.key + "\\s*=.*");
  std::istringstream in(text);
  std::string out;
  for (std::string l; std::getline(in, l);) {
    if (!std::regex_match(l, line)) out += l + "\n";
  }
  const std::string header = "[" + set.section + "]\n";
  const size_t at = out.find(header);
  ASSERT_NE(std::string::npos, at) << header;
  text = out.insert(at + header.size(), set.key + " = " + set.value + "\n");
}

// The check names, and fails on, whatever start-up stops at: each failure
// of the tables above, one at a time.
TEST_F(CrawlerProcess, ConfigurationCheckFailsOnEveryStartupFailure) {
  std::vector<StartupFailure> cases(std::begin(kEarlyFailures), std::end(kEarlyFailures));
  cases.insert(cases.end(), std::begin(kLateFailures), std::end(kLateFailures));
  for (const BadNumber& b : kBadNumbers) {
    cases.push_back({"", b.set,
                     "bad [" + b.set.section + "] " + b.set.key + " in config file: \"" +
                         b.set.value + "\" is not a whole number from " + b.range});
  }
  for (const StartupFailure& c : cases) {
    const std::string config = WriteConfig(c.drop, 2, c.set);
    EXPECT_EQ(255, RunToEnd({"-t", "-c", config})) << c.message;
    EXPECT_EQ(1u, Count(Err(), c.message)) << Err();
    EXPECT_NE(std::string::npos, Err().find("configuration check of " + config + " failed."));
  }
}

// One run lists every problem once, from the INI file, the logging
// configuration, the folders and the filter file alike.
TEST_F(CrawlerProcess, ConfigurationCheckListsEveryProblemOnce) {
  WriteFile(dir_.File("klog.conf"),
            "klog.rootLogger=INFO, F, NOPE\n"
            "klog.appender.F=FileAppender\n"
            "klog.appender.F.File=" +
                dir_.File("missing/crawler.log") +
                "\n"
                "klog.appender.G=NoSuchAppender\n"
                "klog.appender.K=KafkaAppender\n"
                "klog.appender.K.Brokers=127.0.0.1:9092\n"
                "klog.appender.K.Topic=records\n"
                "klog.appender.K.Compression=bogus\n");
  std::string text = ReadFile(WriteConfig("crawler_name", 2, {"dns", "dns_port", "0"}));
  SetKey(text, {"download", "download_timeout", "five"});
  SetKey(text, {"ServerList", "server_addrs", "!!!"});
  SetKey(text, {"TldsDict", "dict", dir_.File("missing.dat")});
  const std::string config = dir_.File("many.ini");
  WriteFile(config, text);
  Child child;
  ASSERT_TRUE(child.Start({kCrawler, "-t", "-c", config}, run_,
                          {"vorn_pid_dir=" + dir_.File("nopid")}, dir_.File("out"),
                          dir_.File("err")));
  EXPECT_EQ(255, child.Wait(30000));
  CheckOwnOutput();
  const std::string problems[] = {
      "pid directory " + dir_.File("nopid") + ": No such file or directory",
      "logging configuration " + dir_.File("klog.conf") + ": appender F: File " +
          dir_.File("missing/crawler.log") + ": folder " + dir_.File("missing") + " does not exist",
      "logging configuration " + dir_.File("klog.conf") +
          ": appender G: unknown type \"NoSuchAppender\"",
      "logging configuration " + dir_.File("klog.conf") +
          ": klog.rootLogger: appender NOPE is not defined",
      "logging configuration " + dir_.File("klog.conf") + ": appender K: Compression: ",
      "please set [crawler] crawler_name in config file",
      "bad [dns] dns_port in config file: \"0\"",
      "bad [download] download_timeout in config file: \"five\"",
      "bad [ServerList] server_addrs in config file: \"!!!\"",
      "cannot load [TldsDict] dict file: " + dir_.File("missing.dat"),
      "cannot read the domain filter file host.encoding.txt",
  };
  for (const std::string& p : problems) EXPECT_EQ(1u, Count(Err(), p)) << p << "\n" << Err();
}

// A good configuration passes without taking the lock, configuring the
// logging or connecting to any of the services it names (all listening).
TEST_F(CrawlerProcess, ConfigurationCheckPassesWithoutLockLoggingOrPeers) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  ASSERT_EQ(0, listen(listener, 16));
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len));
  const std::string port = std::to_string(ntohs(addr.sin_port));
  std::string text = ReadFile(WriteConfig());
  const Setting settings[] = {
      {"ServerList", "server_addrs", "127.0.0.1:" + port},
      {"sinan", "sinan_server", "127.0.0.1"},
      {"sinan", "sinan_port", port},
      {"vali", "vali_server", "127.0.0.1"},
      {"vali", "vali_port", port},
      {"dns", "dns_server", "127.0.0.1"},
  };
  for (const Setting& set : settings) SetKey(text, set);
  const std::string config = dir_.File("good.ini");
  WriteFile(config, text);
  const std::string configDir = dir_.File("config");
  ASSERT_EQ(0, mkdir(configDir.c_str(), 0755));
  WriteFile(configDir + "/host.encoding.txt", "example.com\n");
  Child child;
  ASSERT_TRUE(child.Start({kCrawler, "-t", "-c", config}, run_, {"vorn_pid_dir=" + dir_.path()},
                          dir_.File("out"), dir_.File("err")));
  EXPECT_EQ(0, child.Wait(30000)) << Err();
  CheckOwnOutput();
  EXPECT_NE(std::string::npos, Out().find("configuration check of " + config + " passed."));
  EXPECT_EQ("", Err());
  EXPECT_NE(0, access(dir_.File(std::to_string(child.pid())).c_str(), F_OK));
  EXPECT_NE(0, access(log_.c_str(), F_OK));
  EXPECT_LT(accept(listener, nullptr, nullptr), 0);
  close(listener);
}

// The check and start-up agree: a configuration start-up runs with (no
// domain filter file, keys nothing reads) passes the check, and both say
// what they tolerated in WARN lines, a typo with the key it resembles.
TEST_F(CrawlerProcess, CheckAndStartUpAgreeOnWhatTheyTolerate) {
  std::string text = ReadFile(WriteConfig());
  SetKey(text, {"crawler", "metrics_listn", "127.0.0.1:0"});
  SetKey(text, {"dns", "failed_host_tll", "60"});
  SetKey(text, {"download", "completely_unrelated_setting", "1"});
  SetKey(text, {"ServerList", "some_pool_key", "1"});
  const std::string config = dir_.File("tolerated.ini");
  WriteFile(config, text);
  const std::string warnings[] = {
      "unknown key [crawler] metrics_listn in config file (did you mean metrics_listen?)",
      "unknown key [dns] failed_host_tll in config file (did you mean failed_host_ttl?)",
      "unknown key [download] completely_unrelated_setting in config file\n",
      "cannot read the domain filter file host.encoding.txt",
  };
  EXPECT_EQ(0, RunToEnd({"-t", "-c", config})) << Err();
  const std::string checked = Err();
  for (const std::string& w : warnings) EXPECT_EQ(1u, Count(checked, w)) << w << "\n" << checked;
  EXPECT_EQ(0u, Count(checked, "some_pool_key")) << "the pool's sections are its own";
  const std::string log = RunAndStop(config, log_);
  for (const std::string& w : warnings) EXPECT_EQ(1u, Count(log, w)) << w << "\n" << log;
}

// Whether the kernel shows SIGTERM blocked in `pid` by the crawler's own
// mask and no handler for it yet; false also once the process is gone.
// SIGINT tells that mask from the moments a library blocks every signal
// (while it starts a thread, say) and restores its earlier mask after.
bool TermBlockedButNotCaught(pid_t pid, bool& caught) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  unsigned long long blocked = 0, handled = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 7, "SigBlk:") == 0) blocked = std::stoull(line.substr(7), nullptr, 16);
    if (line.compare(0, 7, "SigCgt:") == 0) handled = std::stoull(line.substr(7), nullptr, 16);
  }
  const unsigned long long term = 1ULL << (SIGTERM - 1);
  const unsigned long long interrupt = 1ULL << (SIGINT - 1);
  caught = (handled & term) != 0;
  return (blocked & term) != 0 && (blocked & interrupt) == 0 && !caught;
}

// A SIGTERM that comes while start-up has not yet put its handler in place
// waits for it and ends in the normal exit, not in the default action. The
// test looks for that moment in /proc, before the pid lock file exists (the
// block must come first, not with the handlers), and signals then;
// start-ups it misses are stopped and tried again.
TEST_F(CrawlerProcess, SigtermBeforeTheHandlerEndsNormally) {
  constexpr int kAttempts = 20;
  const std::string config = WriteConfig();
  bool signalled = false;
  for (int attempt = 0; attempt < kAttempts && !signalled; ++attempt) {
    unlink(log_.c_str());
    Child child;
    ASSERT_TRUE(child.Start({kCrawler, "-c", config}, run_, {"vorn_pid_dir=" + dir_.path()},
                            dir_.File("out"), dir_.File("err")));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool caught = false;
    while (!caught && std::chrono::steady_clock::now() < end) {
      const std::string lockFile = dir_.File(std::to_string(child.pid()));
      if (TermBlockedButNotCaught(child.pid(), caught) && access(lockFile.c_str(), F_OK) != 0) {
        child.Signal(SIGTERM);
        signalled = true;
        break;
      }
    }
    if (!signalled) child.Signal(SIGTERM);
    EXPECT_EQ(0, child.Wait(kPromptExitMs)) << "attempt " << attempt;
    if (signalled) {
      EXPECT_NE(std::string::npos, ReadFile(log_).find("exit normally.")) << ReadFile(log_);
    }
  }
  EXPECT_TRUE(signalled) << "SIGTERM was never seen blocked before its handler was in place";
}

// Help and version print and exit 0 with nothing else done; an unknown
// option is a usage error even beside a good -c.
TEST_F(CrawlerProcess, HelpVersionAndUnknownOptions) {
  const std::string config = WriteConfig();
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"-h"}, 0, "Usage: " + kCrawler + " [-t] -c config-file\n", ""},
      {{"--help"}, 0, "  -t              check the configuration", ""},
      {{"-v"}, 0, "crawler 1.0.0\nlibcurl/", ""},
      {{"--version", "-c", config}, 0, "crawler 1.0.0\n", ""},
      {{"-x", "-c", config}, 255, "", "Usage: " + kCrawler + " -c config-file"},
      {{"--nope", "-c", config}, 255, "", "Usage: " + kCrawler + " -c config-file"},
      {{"-t"}, 255, "", "Usage: " + kCrawler + " -c config-file"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.status, RunToEnd(c.args)) << c.args[0];
    EXPECT_NE(std::string::npos, Out().find(c.out)) << Out();
    EXPECT_NE(std::string::npos, Err().find(c.err)) << Err();
    EXPECT_NE(0, access(log_.c_str(), F_OK)) << c.args[0];
  }
}

// The packaged logging configuration: earlier lines of the message and
// record files survive a restart (records were once truncated by it), the
// console (the journal) gets no routine lines (a dispatcher that cannot be
// reached is not routine), and the check accepts it.
TEST_F(CrawlerProcess, PackagedLoggingConfigurationAppendsAndKeepsTheConsoleQuiet) {
  const std::string source = std::string(CRAWLER_SOURCE_DIR) + "/config/";
  WriteFile(dir_.File("klog.conf"), ReadFile(source + "klog.conf"));
  const std::string configDir = dir_.File("config");
  ASSERT_EQ(0, mkdir(configDir.c_str(), 0755));
  WriteFile(configDir + "/host.encoding.txt", ReadFile(source + "host.encoding.txt"));
  const std::string logs = run_ + "/logs";
  ASSERT_EQ(0, mkdir(logs.c_str(), 0755));
  WriteFile(logs + "/records.log", "earlier record\n");
  WriteFile(logs + "/crawler.log", "earlier message\n");
  const std::string config = WriteConfig();
  EXPECT_EQ(0, RunToEnd({"-t", "-c", config})) << Err();
  const std::string messages = RunAndStop(config, logs + "/crawler.log");
  EXPECT_EQ(0u, messages.find("earlier message\n"));
  EXPECT_NE(std::string::npos, messages.find("now start crawler."));
  EXPECT_NE(std::string::npos, messages.find("exit normally."));
  EXPECT_EQ("earlier record\n", ReadFile(logs + "/records.log"));
  // The sample's dispatcher address has no dispatcher here: that, and only
  // that, is worth a line on the console.
  for (const std::string& line : testsupport::Lines(Out())) {
    EXPECT_NE(std::string::npos, line.find("] dispatcher unreachable. server=[127.0.0.1:9090]"))
        << line;
  }
  EXPECT_EQ("", Err());
}

}  // namespace
