// The built crawler binary run as an operator runs it: usage and start-up
// failures, the single-instance lock, status lines and shutdown.
#include "process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "crawler_output.h"
#include "kpub/threadlock.h"

namespace {

// One configuration value a test puts in place of the sample's.
struct Setting {
  std::string section;
  std::string key;
  std::string value;
};

using testsupport::Child;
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
    WriteFile(dir_.File("klog.conf"),
              "klog.rootLogger=INFO, F, E\n" +
                  testsupport::ErrorLogAppender("E", dir_.File("errors.log")) +
                  "klog.appender.F=FileAppender\n"
                  "klog.appender.F.File=" +
                  log_ +
                  "\n"
                  "klog.appender.F.ImmediateFlush=true\n"
                  "klog.appender.F.layout=PatternLayout\n"
                  "klog.appender.F.layout.ConversionPattern=%D|%c|%m%n\n");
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
    std::vector<std::string> argv = {kCrawler};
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
    EXPECT_TRUE(child.Start({kCrawler, "-c", "/nonexistent-first", "-c", config}, run_,
                            {"vorn_pid_dir=" + dir_.path()}, dir_.File("out"), dir_.File("err")));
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

TEST_F(CrawlerProcess, StartupFailuresNameTheirCause) {
  std::vector<StartupFailure> cases = {
      {"log_file", {}, "please set [crawler] log_file in config file"},
      {"crawler_name", {}, "please set [crawler] crawler_name in config file"},
      {"data_catogory", {}, "please set [crawler] data_catogory in config file"},
      {"download_thread_count", {}, "please set [crawler] download_thread_count in config file"},
      {"", {"download", "user_agent", ""}, "please set [download] user_agent in config file"},
  };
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

// Every number the crawler reads must be a whole number in its range; the
// one line names the section, the key and the value as written.
TEST_F(CrawlerProcess, BadNumbersStopStartUpNamingKeyAndValue) {
  const struct {
    Setting set;
    std::string range;
  } cases[] = {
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
      for (int i = 0; i < kBatch; ++i) {
        ASSERT_TRUE(children[i].Start({kCrawler, "-c", config}, run_,
                                      {"vorn_pid_dir=" + dir_.path()}, Output("out", i),
                                      Output("err", i)));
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

}  // namespace
