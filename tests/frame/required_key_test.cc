// Whole-number configuration values: what counts as one, and the single
// line a bad or missing value is reported with.
#include "required_key.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "kpub/kstring.h"
#include "log_capture.h"
#include "process.h"

namespace {

// Each row is fed to ParseWholeNumber. The expected results show what it accepts: an optional
// sign, decimal digits with leading zeros allowed, and a value inside the inclusive range lo..hi.
// For example, "1" is accepted with hi 1 and "2147483648" is refused with hi INT_MAX. It refuses
// any other character, including spaces, a dot, "0x", a lone sign, the empty text, null and text
// too large for a long.
TEST(WholeNumber, OnlyDigitsWithinTheRangeAreTaken) {
  // Each row holds the text to parse, the inclusive bounds, whether it should be accepted, and the
  // value expected when it is.
  const struct {
    const char* text;
    long lo, hi;
    bool ok;
    long value;
  } cases[] = {
      {"0", 0, 1, true, 0},
      {"1", 0, 1, true, 1},
      {"+5", 0, 9, true, 5},
      {"-4", -10, 10, true, -4},
      {"007", 0, 9, true, 7},
      {"2147483647", 0, INT_MAX, true, INT_MAX},
      {"2", 0, 1, false, 0},
      {"-4", 0, 256, false, 0},
      {"0", 1, 86400, false, 0},
      {"2147483648", 0, INT_MAX, false, 0},
      {"99999999999999999999999", 0, LONG_MAX, false, 0},
      {"five", 1, 86400, false, 0},
      {"abc", 0, 256, false, 0},
      {"5x", 0, 9, false, 0},
      {"1.5", 0, 9, false, 0},
      {"0x10", 0, 99, false, 0},
      {" 5", 0, 9, false, 0},
      {"5 ", 0, 9, false, 0},
      {"-", -9, 9, false, 0},
      {"", 0, 9, false, 0},
      {nullptr, 0, 9, false, 0},
  };
  for (const auto& c : cases) {
    // The sentinel matches no value in the table, so a refused parse that wrote anything into
    // `value` would fail the second check.
    long value = -12345;
    // A null text cannot be streamed into a failure message, so "(null)" labels that row.
    const std::string name = c.text ? c.text : "(null)";
    EXPECT_EQ(c.ok, KPub::ParseWholeNumber(c.text, c.lo, c.hi, value)) << name;
    EXPECT_EQ(c.ok ? c.value : -12345, value) << name << " leaves the value alone when refused";
  }
}

// Each test logs to a file in its own temporary directory with the pattern category|message, one
// per line, so a whole log can be compared as one string.
class ConfigLine : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::LogToFile(dir_.File("log"), "%c|%m%n"); }
  std::string Log() { return testsupport::ReadFile(dir_.File("log")); }
  // The text thrown by `read`, which must also be the one line logged.
  template <class Read>
  std::string Thrown(Read read) {
    // Deleting the file and reopening logging leaves only this read's output in Log(). Without it,
    // earlier complaints from the same test would break the equality below.
    unlink(dir_.File("log").c_str());
    testsupport::LogToFile(dir_.File("log"), "%c|%m%n");
    try {
      read();
    } catch (const std::runtime_error& e) {
      // The exception text and the only logged line must be the same, logged under the
      // search.download category.
      EXPECT_EQ(std::string("search.download|") + e.what() + "\n", Log());
      return e.what();
    }
    // Control reaches here only when `read` returned normally; the empty result also makes the
    // caller's comparison fail.
    ADD_FAILURE() << "nothing thrown";
    return std::string();
  }
  testsupport::TempDir dir_;
};

TEST_F(ConfigLine, BadOrMissingValuesNameSectionKeyAndValue) {
  testsupport::WriteFile(dir_.File("a.ini"),
                         "[download]\ndownload_timeout = five\nconnect_timeout = 10\n");
  INIFile ini;
  // init returns 0 on success; ASSERT stops the test, because every read below depends on the
  // file.
  ASSERT_EQ(0, ini.init(dir_.File("a.ini").c_str()));
  EXPECT_EQ(
      "bad [download] download_timeout in config file: \"five\" is not a whole number from 1 "
      "to 86400",
      Thrown([&] { ReadNumber(ini, "download", "download_timeout", 1, 86400); }));
  // The key is absent and no fallback is passed, so the result is a "please set" complaint and not
  // a default.
  EXPECT_EQ("please set [download] max_redirect_count in config file",
            Thrown([&] { ReadNumber(ini, "download", "max_redirect_count", 0, 100); }));
  EXPECT_EQ("bad [ServerList] server_addrs in config file: \"!!!\" is not host:port",
            Thrown([] { RejectValue("ServerList", "server_addrs", "!!!", "host:port"); }));
  EXPECT_EQ("please set [TldsDict] dict in config file",
            Thrown([] { RejectMissing("TldsDict", "dict"); }));
  // Each carriage return, line feed and DEL byte is written as \x followed by two upper-case hex
  // digits, so a value cannot split or corrupt the logged line.
  EXPECT_EQ(
      "bad [ServerList] server_addrs in config file: \"a:1\\x0D\\x0Ab\\x7F\" is not host:port",
      Thrown([] { RejectValue("ServerList", "server_addrs", "a:1\r\nb\x7f", "host:port"); }))
      << "no raw control character in a message";
}

// A present, valid value and an absent key with a fallback must both return without logging; the
// final empty-log check proves it.
TEST_F(ConfigLine, ValidAndMissingOptionalValuesPassSilently) {
  testsupport::WriteFile(dir_.File("b.ini"), "[dns]\ndns_port = 5353\n");
  INIFile ini;
  ASSERT_EQ(0, ini.init(dir_.File("b.ini").c_str()));
  // 5353 is inside 1..65535, so the fallback 53 is ignored.
  EXPECT_EQ(5353, ReadNumber(ini, "dns", "dns_port", 1, 65535, 53));
  // failed_host_ttl is not in the file, so the fallback 300 comes back.
  EXPECT_EQ(300, ReadNumber(ini, "dns", "failed_host_ttl", 0, 604800, 300));
  // ConfigNumber takes the raw text directly; null counts as unset and yields the fallback 7.
  EXPECT_EQ(7, ConfigNumber("ServerList", "dispatcher_x", nullptr, 1, 9, 7));
  EXPECT_EQ(3, ConfigNumber("ServerList", "dispatcher_x", "3", 1, 9, 7));
  EXPECT_EQ("", Log());
}

// Checking, each complaint is logged once and counted, and reading goes on
// with a stand-in: "" for a missing text, the fallback (kept within the
// range) for a bad number; the readers that check values themselves still
// throw. An unusable setting is a warning only, checking as running.
TEST_F(ConfigLine, CheckingCountsEachProblemOnceAndGoesOn) {
  testsupport::WriteFile(dir_.File("c.ini"), "[download]\ndownload_timeout = five\n");
  INIFile ini;
  ASSERT_EQ(0, ini.init(dir_.File("c.ini").c_str()));
  // Switching the pattern to level|message makes the expected log show WARN and ERROR instead of
  // the category.
  testsupport::LogToFile(dir_.File("log"), "%p|%m%n");
  // This warning is logged before `before` is read, so it is not part of the +5 below.
  NoteUnusable("cannot load [TldsDict] dict file: x");
  const int before = ConfigProblems();
  // SetCheckOnly is a free function, so its mode outlives this test unless it is switched back off
  // below.
  SetCheckOnly(true);
  // Braced initialisers run in order, so the four reads log in the order the expected text lists
  // them. The results trace as follows: "five" with no fallback gives 1, the low bound. With
  // fallback 30 it gives 30. A missing key gives 0. Fallback 0 is below 100, so it is raised to
  // 100.
  const struct {
    long got;
    long expected;
  } numbers[] = {
      {ReadNumber(ini, "download", "download_timeout", 1, 86400), 1},
      {ReadNumber(ini, "download", "download_timeout", 1, 86400, 30), 30},
      {ReadNumber(ini, "download", "max_redirect_count", 0, 100), 0},
      {ConfigNumber("ServerList", "dispatcher_timeout_ms", "x", 100, 50000, 0), 100},
  };
  for (const auto& n : numbers) EXPECT_EQ(n.expected, n.got);
  // In check-only mode a missing required text is reported and read as the empty string.
  EXPECT_STREQ("", ReadRequired(ini, "download", "user_agent"));
  NoteUnusable("cannot load [TldsDict] dict file: x");
  // RejectValue throws even while checking, unlike the readers above.
  EXPECT_THROW(RejectValue("ServerList", "server_addrs", "!!!", "host:port"), std::runtime_error);
  SetCheckOnly(false);
  // The count rises by five, once for each ERROR line. The second download_timeout read adds
  // neither a line nor a count. The repeated warning is logged again but not counted.
  EXPECT_EQ(before + 5, ConfigProblems());
  EXPECT_EQ(
      "WARN|cannot load [TldsDict] dict file: x\n"
      "ERROR|bad [download] download_timeout in config file: \"five\" is not a whole number "
      "from 1 to 86400\n"
      "ERROR|please set [download] max_redirect_count in config file\n"
      "ERROR|bad [ServerList] dispatcher_timeout_ms in config file: \"x\" is not a whole "
      "number from 100 to 50000\n"
      "ERROR|please set [download] user_agent in config file\n"
      "WARN|cannot load [TldsDict] dict file: x\n"
      "ERROR|bad [ServerList] server_addrs in config file: \"!!!\" is not host:port\n",
      Log());
}

}  // namespace
