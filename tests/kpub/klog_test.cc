// Logging facade: formatting limits, error suffix, throw flag, configuration
// conventions and the watcher, observed through real appenders writing files.
#include "kpub/klog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "kpub/klog_internal.h"
#include "log_capture.h"

namespace {

std::string TempPath(const std::string& name) {
  // The process id in the name keeps test runs that happen at the same time from sharing files.
  return "/tmp/klog_test_" + std::to_string(getpid()) + "_" + name;
}

// A file that does not exist reads as an empty string, which the tests use for "nothing was
// logged".
std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

// Routes every logger to `file` with the message-only pattern.
void ConfigureToFile(const std::string& file, const std::string& pattern = "%m%n",
                     const std::string& level = "TRACE") {
  // The old file is removed first, so a later read sees only lines written under this
  // configuration.
  unlink(file.c_str());
  testsupport::LogToFile(file, pattern, level);
}

// Each test starts with every logger at TRACE writing only the message and a newline to its own
// file.
class KlogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_ = TempPath("out.log");
    ConfigureToFile(file_);
  }
  void TearDown() override { unlink(file_.c_str()); }
  std::string file_;
};

TEST_F(KlogTest, NullFormatLogsNothingAndNeverThrows) {
  // The arguments are logger "t", ERROR, error number 0, throw flag set, then a null format: even
  // with the throw flag, a null format neither throws nor writes.
  EXPECT_NO_THROW(KPub::kLogAll("t", KPub::ERROR, 0, true, __FILE__, __LINE__, nullptr));
  EXPECT_EQ("", ReadAll(file_));
}

TEST_F(KlogTest, MessageIsCutAtTheWorkBuffer) {
  struct Case {
    size_t length;
    size_t logged;
  } cases[] = {{204799, 204799}, {204800, 204799}, {300000, 204799}, {10, 10}};
  for (const Case& c : cases) {
    // Reconfiguring removes the file, so each read holds only this case's line.
    ConfigureToFile(file_);
    std::string text(c.length, 'a');
    KLOG("t", KPub::INFO, "%s", text.c_str());
    EXPECT_EQ(std::string(c.logged, 'a') + "\n", ReadAll(file_)) << c.length;
  }
}

// The unformatted call writes what "%s" of the same text writes: cut at the
// work buffer and at the first zero byte.
TEST_F(KlogTest, TextCallWritesWhatPercentSWrites) {
  // The text with a zero byte checks that the unformatted call stops at "ab", as "%s" of c_str()
  // must.
  const std::string texts[] = {"plain", std::string(204800, 'a'), std::string("ab\0cd", 5),
                               std::string(300000, 'z'), ""};
  for (const std::string& text : texts) {
    ConfigureToFile(file_);
    KLOG("t", KPub::INFO, "%s", text.c_str());
    const std::string formatted = ReadAll(file_);
    // The same text goes through the unformatted call into a fresh file, and the two files must be
    // equal.
    ConfigureToFile(file_);
    KPub::kLogText("t", KPub::INFO, text, __FILE__, __LINE__);
    EXPECT_EQ(formatted, ReadAll(file_)) << text.size();
  }
}

TEST_F(KlogTest, ErrorNumberSuffixKeepsTrailingNewlineLast) {
  // The text for error 13 is read from strerror, not written out, since it depends on the C
  // library.
  const std::string text13 = strerror(13);
  // The suffix " -- (13)" plus the error text goes before a trailing newline in the message, so
  // "open failed\n" ends with the message newline and then the layout's %n; an empty message gets
  // the suffix alone.
  KLOG_ERRNO("t", KPub::INFO, 13, "open failed\n");
  KLOG_ERRNO("t", KPub::INFO, 13, "open failed");
  KLOG_ERRNO("t", KPub::INFO, 13, "%s", "");
  EXPECT_EQ("open failed -- (13)" + text13 + "\n\n" + "open failed -- (13)" + text13 + "\n" +
                " -- (13)" + text13 + "\n",
            ReadAll(file_));
}

TEST_F(KlogTest, ThrowFlagThrowsFormattedTextEvenWhenDisabled) {
  // With every logger OFF nothing is written, yet the call still throws with the formatted
  // message.
  ConfigureToFile(file_, "%m%n", "OFF");
  try {
    KLOG_THROW("t", KPub::ERROR, "please set [%s] %s in config file", "crawler", "log_file");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("please set [crawler] log_file in config file", e.what());
  }
  EXPECT_EQ("", ReadAll(file_));
  // Even FATAL is disabled, so the throw does not depend on the logger being enabled.
  EXPECT_FALSE(KPub::isLog("t", KPub::FATAL));
}

TEST_F(KlogTest, ThrowFlagAlsoLogsWhenEnabled) {
  EXPECT_THROW(KLOG_THROW("t", KPub::ERROR, "fatal %d", 7), std::runtime_error);
  EXPECT_EQ("fatal 7\n", ReadAll(file_));
}

TEST_F(KlogTest, StreamFormHasNoLimitAndAppendsErrorNumber) {
  std::string big(300000, 'b');
  // 300000 bytes is over the formatting limit, and the stream form writes all of them.
  KLOG_STREAM("search.download.scribe", KPub::INFO) << big;
  // A stream built directly with error number 2 gets the suffix after all the inserted text: "x=5
  // -- (2)" and the error text.
  KPub::logstream("t", KPub::INFO, 2, __FILE__, __LINE__).l_value() << "x=" << 5;
  EXPECT_EQ(big + "\nx=5 -- (2)" + strerror(2) + "\n", ReadAll(file_));
}

TEST_F(KlogTest, LevelThresholdsApplyPerLogger) {
  // Keys use the "klog." prefix; the root logger is at WARN, and only "a.b" is lowered to DEBUG.
  KPub::ConfigList list = {
      {"klog.appender.F", "FileAppender"},       {"klog.appender.F.File", file_},
      {"klog.appender.F.layout", "SimpleLayout"}, {"klog.rootLogger", "WARN, F"},
      {"klog.logger.a.b", "DEBUG"},
  };
  unlink(file_.c_str());
  KPub::kLogConfig(list);
  // "a.b.c" takes DEBUG from its nearest configured ancestor "a.b", while "a" and the empty name
  // fall back to the root's WARN.
  EXPECT_TRUE(KPub::isLog("a.b.c", KPub::DEBUG));
  EXPECT_FALSE(KPub::isLog("a", KPub::INFO));
  EXPECT_FALSE(KPub::isLog("", KPub::INFO));
  KLOG("a", KPub::INFO, "hidden");
  KLOG("a.b", KPub::DEBUG, "shown");
  // SimpleLayout writes "LEVEL - message", and the INFO line on "a" is dropped.
  EXPECT_EQ("DEBUG - shown\n", ReadAll(file_));
}

TEST_F(KlogTest, PatternKnowsProcessIdAndPlainDates) {
  // %D and %d both give a plain date and time, %P the process id, %p the level and %c the logger
  // name.
  ConfigureToFile(file_, "%D|%d|%P|%p|%c|%m%n");
  KLOG("search.thread", KPub::WARN, "hello");
  std::string line = ReadAll(file_);
  std::regex re(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\|\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\|(\d+)\|WARN\|search.thread\|hello\n)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, re)) << line;
  // The captured group must be this process's id.
  EXPECT_EQ(std::to_string(getpid()), m[1].str());
}

// Our conversions are rewritten outside braces only: a date format in braces
// is the dependency's own syntax, where "%d" is the day of the month.
TEST(PatternRewrite, TextInBracesReachesTheDependencyUnchanged) {
  const std::string kPlain = "{%Y-%m-%d %H:%M:%S}";
  // Bare %d and %D gain kPlain, and %P becomes %i with its width and precision kept; anything
  // after "{" that opens an option stays as written, including %D, %d and %P, as do "%%", text
  // after an unclosed brace, a trailing "%-" and the empty pattern.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"%D [%p] [%c] %m%n", "%D" + kPlain + " [%p] [%c] %m%n"},
      {"%d|%-20D|%P|%8.12P", "%d" + kPlain + "|%-20D" + kPlain + "|%i|%8.12i"},
      {"%D{%Y-%m-%d} %m%n", "%D{%Y-%m-%d} %m%n"},
      {"%D{%d.%m.%Y %H:%M} %d{%d %H}", "%D{%d.%m.%Y %H:%M} %d{%d %H}"},
      {"%-30d{%D %d} %D", "%-30d{%D %d} %D" + kPlain},
      {"%X{%P} %c{2} %d", "%X{%P} %c{2} %d" + kPlain},
      // Braces that open no option are text around a conversion.
      {"{%d} [%P]", "{%d" + kPlain + "} [%i]"},
      {"%%d %%P 100%", "%%d %%P 100%"},
      {"%D{%d unclosed %d", "%D{%d unclosed %d"},
      {"%-", "%-"},
      {"", ""},
  };
  // RewritePattern is called directly, so these cases need no appender.
  for (const Case& c : cases) EXPECT_EQ(c.out, KPub::RewritePattern(c.in)) << c.in;
}

// The same patterns through a file appender: the line holds the dates in the
// formats asked for, and the dependency reports nothing about the pattern.
TEST_F(KlogTest, DateFormatsInBracesFormatTheLine) {
  struct Case {
    const char* pattern;
    const char* line;
  } cases[] = {
      {"%D{%Y-%m-%d} %m%n", R"(\d{4}-\d\d-\d\d hello\n)"},
      {"%D{%d.%m.%Y %H:%M}|%m%n", R"(\d\d\.\d\d\.\d{4} \d\d:\d\d\|hello\n)"},
      {"%d{%d}/%D|%m%n", R"(\d\d/\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\|hello\n)"},
  };
  for (const Case& c : cases) {
    // Only the configuration step is captured, to catch anything the dependency prints about the
    // pattern.
    testing::internal::CaptureStderr();
    ConfigureToFile(file_, c.pattern);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ("", err) << c.pattern;
    KLOG("t", KPub::INFO, "hello");
    std::string line = ReadAll(file_);
    // regex_match must cover the whole line, newline included, so extra text around the dates
    // fails.
    EXPECT_TRUE(std::regex_match(line, std::regex(c.line))) << c.pattern << " gave " << line;
  }
}

TEST(LevelString, NamesLevelNumbers) {
  struct Case {
    int level;
    const char* name;
  } cases[] = {{KPub::TRACE, "TRACE"}, {KPub::DEBUG, "DEBUG"}, {KPub::INFO, "INFO"},
               {KPub::WARN, "WARN"},   {KPub::ERROR, "ERROR"}, {KPub::FATAL, "FATAL"},
               {KPub::OFF, "OFF"},     {-1, "NOTSET"},         {12345, "UNKNOWN"}};
  // -1 names NOTSET, and a number that is no level, such as 12345, names UNKNOWN.
  for (const Case& c : cases) EXPECT_EQ(c.name, KPub::LevelString(c.level)) << c.level;
}

TEST(DefaultConsole, RootLoggerNamesTheAppendersOfTheLevel) {
  struct Case {
    int level;
    const char* root;
    size_t keys;
  } cases[] = {{KPub::INFO, "INFO, ROOT_INFO, ROOT_ERROR", 15},
               {KPub::TRACE, "TRACE, ROOT_INFO, ROOT_ERROR", 15},
               {KPub::WARN, "WARN, ROOT_ERROR", 7},
               {KPub::FATAL, "FATAL, ROOT_ERROR", 7},
               {KPub::OFF, "OFF, ROOT_NULL", 2}};
  for (const Case& c : cases) {
    KPub::ConfigList list = KPub::DefaultConsoleList(c.level);
    // ASSERT stops the case before list.back(), which an empty list could not give.
    ASSERT_EQ(c.keys, list.size()) << c.level;
    EXPECT_EQ("klog.rootLogger", list.back().first);
    EXPECT_EQ(c.root, list.back().second);
  }
}

TEST(DefaultConsole, InfoGoesToStdoutAndWarnAlsoToStderr) {
  // At INFO, INFO lines go to stdout only, and WARN lines go to both stdout and stderr.
  KPub::defaultConsole(KPub::INFO);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  KLOG("c", KPub::INFO, "to-out");
  KLOG("c", KPub::WARN, "to-both");
  // Flushing cout moves any buffered console text into the capture before it is read.
  std::cout.flush();
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, out.find("[INFO] [c] to-out")) << out;
  EXPECT_NE(std::string::npos, out.find("[WARN] [c] to-both")) << out;
  EXPECT_EQ(std::string::npos, err.find("to-out")) << err;
  // The stderr line has another bracketed field after the logger name, which the stdout line is
  // not checked for.
  EXPECT_NE(std::string::npos, err.find("[WARN] [c] [")) << err;
}

// Console text written without a newline still comes out: when the appender
// flushes, when the stream is flushed, and when the writing thread ends.
TEST(ConsoleOutput, TextWithoutNewlineAppears) {
  struct Case {
    const char* flush;
    const char* expected;
  } cases[] = {{"true", "onetwo"}, {"false", "three"}};
  for (const Case& c : cases) {
    KPub::kLogConfig(KPub::ConfigList{
        {"klog.appender.C", "ConsoleAppender"},
        {"klog.appender.C.ImmediateFlush", c.flush},
        {"klog.appender.C.layout", "PatternLayout"},
        {"klog.appender.C.layout.ConversionPattern", "%m"},
        {"klog.rootLogger", "INFO, C"},
    });
    testing::internal::CaptureStdout();
    // The case is chosen by the first letter of its expected text, 'o' for "onetwo".
    if (c.expected[0] == 'o') {
      KLOG("c", KPub::INFO, "one");
      KLOG("c", KPub::INFO, "two");
    } else {
      KLOG("c", KPub::INFO, "three");
      std::cout.flush();
    }
    EXPECT_EQ(c.expected, testing::internal::GetCapturedStdout()) << c.flush;
  }
  testing::internal::CaptureStdout();
  // Here the configuration from the last case is still active, with ImmediateFlush false and no
  // newline; "four" is captured only because the thread that wrote it has ended.
  std::thread([] { KLOG("c", KPub::INFO, "four"); }).join();
  EXPECT_EQ("four", testing::internal::GetCapturedStdout());
  // Put the default console back, so later tests do not inherit the "%m" pattern.
  KPub::defaultConsole(KPub::INFO);
}

TEST(ConfigFile, WithoutAppenderKeysIsRejected) {
  std::string good = TempPath("good.conf");
  std::string bad = TempPath("bad.conf");
  std::string out = TempPath("cfg.log");
  WriteFile(good, "klog.rootLogger=INFO, F\nklog.appender.F=FileAppender\nklog.appender.F.File=" +
                      out + "\nklog.appender.F.layout=PatternLayout\n"
                            "klog.appender.F.layout.ConversionPattern=%m%n\n");
  // The bad file names an appender on the root but has no klog.appender key, which is what the
  // check rejects.
  WriteFile(bad, "klog.rootLogger=INFO, G\nklog.logger.x=DEBUG\n");
  EXPECT_TRUE(KPub::isConfigFile(good));
  EXPECT_FALSE(KPub::isConfigFile(bad));
  EXPECT_FALSE(KPub::isConfigFile(TempPath("missing.conf")));

  // The good file is applied first, and each rejected call after it must leave it in place, as the
  // log line below shows.
  KPub::kLogConfig(good);
  testing::internal::CaptureStderr();
  KPub::kLogConfig(bad);
  KPub::kLogConfig(std::string());
  KPub::kLogConfig(TempPath("missing.conf"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("klog: ERROR Invalid klog config format")) << err;
  EXPECT_NE(std::string::npos, err.find("klog: ERROR kLogConfig() no configfile")) << err;
  EXPECT_NE(std::string::npos,
            err.find("klog: ERROR kLogConfig() Unable to open file: " + TempPath("missing.conf")))
      << err;

  KLOG("x", KPub::INFO, "still the good one");
  EXPECT_EQ("still the good one\n", ReadAll(out));
  for (const std::string& f : {good, bad, out}) unlink(f.c_str());
}

TEST(ConfigFile, DependencyDiagnosticsCarryOurPrefix) {
  testing::internal::CaptureStderr();
  KPub::kLogConfig(KPub::ConfigList{{"klog.appender.X", "NoSuchAppender"},
                                    {"klog.rootLogger", "INFO, X"}});
  std::string err = testing::internal::GetCapturedStderr();
  // Diagnostics from log4cplus come out with the klog prefix and never with the library's own.
  EXPECT_NE(std::string::npos, err.find("klog: ERROR ")) << err;
  EXPECT_NE(std::string::npos, err.find("NoSuchAppender")) << err;
  EXPECT_EQ(std::string::npos, err.find("log4cplus:")) << err;
}

TEST(ConfigFile, UnqualifiedTypeNamesAndFilters) {
  std::string out = TempPath("filters.log");
  unlink(out.c_str());
  // Type names have no namespace; the filter with AcceptOnMatch false drops any line holding
  // "secret", and NullAppender takes lines without writing them.
  KPub::ConfigList list = {
      {"klog.appender.R", "RollingFileAppender"},
      {"klog.appender.R.File", out},
      {"klog.appender.R.layout", "TTCCLayout"},
      {"klog.appender.R.filters.1", "StringMatchFilter"},
      {"klog.appender.R.filters.1.StringToMatch", "secret"},
      {"klog.appender.R.filters.1.AcceptOnMatch", "false"},
      {"klog.appender.N", "NullAppender"},
      {"klog.rootLogger", "INFO, R, N"},
  };
  KPub::kLogConfig(list);
  KLOG("f", KPub::INFO, "public line");
  KLOG("f", KPub::INFO, "secret line");
  std::string text = ReadAll(out);
  EXPECT_NE(std::string::npos, text.find("public line"));
  EXPECT_EQ(std::string::npos, text.find("secret line"));
  unlink(out.c_str());
}

// The packaged configuration: the console (the journal, in service) gets
// warnings and errors about the process, never a line about one URL nor an
// INFO line; the message file gets them all.
TEST(ConfigFile, PackagedConfigurationKeepsUrlLinesOffTheConsole) {
  char cwd[4096];
  ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
  const std::string dir = TempPath("packaged");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  // The packaged configuration writes logs/crawler.log relative to the working directory, so the
  // test runs in an empty folder of its own.
  ASSERT_EQ(0, chdir(dir.c_str()));
  KPub::kLogConfig(std::string(CRAWLER_SOURCE_DIR) + "/config/klog.conf");
  const struct {
    int level;
    const char* text;
    bool console;
  } lines[] = {
      {KPub::INFO, "now start crawler.", false},
      {KPub::INFO, "dns lookup fail. host=[a.example], remembered for 300 s.", false},
      {KPub::ERROR, "error url-format! url=[http://a.example/]", false},
      {KPub::ERROR, "curl_easy_setopt fail. url=[http://a.example/]", false},
      {KPub::WARN, "dispatcher call failed. server=[d:1] error=[x], skipped for 1000 ms.", true},
      {KPub::ERROR, "Init DnsT fail.", true},
  };
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (const auto& l : lines) KLOG("search.download", l.level, "%s", l.text);
  std::cout.flush();
  const std::string console =
      testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  // Restore the console configuration before the files are read.
  KPub::defaultConsole(KPub::INFO);
  const std::string file = ReadAll(dir + "/logs/crawler.log");
  // Go back to the first working directory before the checks, so later tests run where they
  // started.
  ASSERT_EQ(0, chdir(cwd));
  for (const auto& l : lines) {
    EXPECT_EQ(l.console, console.find(l.text) != std::string::npos) << l.text << "\n" << console;
    EXPECT_NE(std::string::npos, file.find(l.text)) << l.text;
  }
  unlink((dir + "/logs/crawler.log").c_str());
  rmdir((dir + "/logs").c_str());
  rmdir(dir.c_str());
}

// What the configuration check finds in a file appender's path, one
// appender per case.
TEST(ConfigCheck, FilesWhoseFolderCannotBeWrittenAreNamed) {
  const std::string dir = TempPath("check");
  ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
  WriteFile(dir + "/plain", "");
  // Each case writes a configuration with one appender A; `create` names an extra property set to
  // true.
  const struct {
    std::string type;
    std::string property;
    std::string path;
    std::string create;
    // A relative path and a folder holding a date conversion are not checked; CreateDirs makes a
    // missing folder acceptable but not a path through a plain file; a fixed folder that is
    // missing is named.
    std::string problem;  // empty: none
  } cases[] = {
      {"FileAppender", "File", dir + "/a.log", "", ""},
      {"FileAppender", "File", dir + "/new/deeper/a.log", "",
       "folder " + dir + "/new/deeper does not exist"},
      {"FileAppender", "File", dir + "/new/deeper/a.log", "CreateDirs", ""},
      {"DailyRollingFileAppender1", "File", dir + "/plain/a.log", "CreateDirs",
       dir + "/plain is not a folder"},
      {"FileAppender", "File", "relative.log", "", ""},
      {"NullAppender", "RecordPath", dir + "/%Y/missed.log", "", ""},
      {"NullAppender", "RecordPath", dir + "/none/missed_%Y%m%d.log", "",
       "folder " + dir + "/none does not exist"},
  };
  const std::string conf = dir + "/klog.conf";
  for (const auto& c : cases) {
    std::string text = "klog.rootLogger=INFO, A\nklog.appender.A=" + c.type + "\nklog.appender.A." +
                       c.property + "=" + c.path + "\n";
    if (!c.create.empty()) text += "klog.appender.A." + c.create + "=true\n";
    WriteFile(conf, text);
    const std::vector<std::string> problems = KPub::kLogConfigProblems(conf);
    if (c.problem.empty()) {
      EXPECT_TRUE(problems.empty()) << c.path << ": " << (problems.empty() ? "" : problems[0]);
    } else {
      ASSERT_EQ(1u, problems.size()) << c.path;
      // Each problem reads "appender A: <property> <path>: <problem>".
      EXPECT_EQ("appender A: " + c.property + " " + c.path + ": " + c.problem, problems[0]);
    }
  }
  // A configuration file that cannot be opened gives a single problem that names it.
  EXPECT_EQ(std::vector<std::string>{"kLogConfig() Unable to open file: " + dir + "/missing"},
            KPub::kLogConfigProblems(dir + "/missing"));
  for (const char* f : {"/klog.conf", "/plain"}) unlink((dir + f).c_str());
  rmdir(dir.c_str());
}

TEST(Monitor, ReloadsWhenModificationTimeAdvances) {
  std::string conf = TempPath("watched.conf");
  std::string first = TempPath("first.log");
  std::string second = TempPath("second.log");
  auto configFor = [](const std::string& file) {
    return "klog.rootLogger=INFO, F\nklog.appender.F=FileAppender\nklog.appender.F.File=" + file +
           "\nklog.appender.F.layout=PatternLayout\nklog.appender.F.layout.ConversionPattern=%m%n\n";
  };
  WriteFile(conf, configFor(first));
  {
    // The monitor applies the file at once, so "one" reaches the first log before any check
    // interval has passed.
    KPub::kLogMonitor monitor(conf, 1000);
    KLOG("m", KPub::INFO, "one");
    EXPECT_EQ("one\n", ReadAll(first));

    // Same modification time: not reloaded.
    struct stat st;
    ASSERT_EQ(0, stat(conf.c_str(), &st));
    WriteFile(conf, configFor(second));
    // The content now points to the second log, but the old modification time is put back, so the
    // change must go unseen.
    struct utimbuf same = {st.st_mtime, st.st_mtime};
    utime(conf.c_str(), &same);
    // 2.2 seconds gives the monitor time for its checks; "two" must still go to the first log.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    KLOG("m", KPub::INFO, "two");
    EXPECT_EQ("one\ntwo\n", ReadAll(first));

    // Moving the time forward 10 seconds must start a reload, which is polled up to 50 times at
    // 100 ms, 5 seconds in all.
    struct utimbuf later = {st.st_mtime + 10, st.st_mtime + 10};
    utime(conf.c_str(), &later);
    bool switched = false;
    for (int i = 0; i < 50 && !switched; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      KLOG("m", KPub::INFO, "three");
      switched = ReadAll(second).find("three") != std::string::npos;
    }
    EXPECT_TRUE(switched);
  }
  for (const std::string& f : {conf, first, second}) unlink(f.c_str());
}

}  // namespace
