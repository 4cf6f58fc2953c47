// Whole-number configuration values: what counts as one, and the single
// line a bad or missing value is reported with.
#include "required_key.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "log_capture.h"
#include "process.h"

namespace {

TEST(WholeNumber, OnlyDigitsWithinTheRangeAreTaken) {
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
    long value = -12345;
    const std::string name = c.text ? c.text : "(null)";
    EXPECT_EQ(c.ok, ParseWholeNumber(c.text, c.lo, c.hi, value)) << name;
    EXPECT_EQ(c.ok ? c.value : -12345, value) << name << " leaves the value alone when refused";
  }
}

class ConfigLine : public ::testing::Test {
 protected:
  void SetUp() override { testsupport::LogToFile(dir_.File("log"), "%c|%m%n"); }
  std::string Log() { return testsupport::ReadFile(dir_.File("log")); }
  // The text thrown by `read`, which must also be the one line logged.
  template <class Read>
  std::string Thrown(Read read) {
    unlink(dir_.File("log").c_str());
    testsupport::LogToFile(dir_.File("log"), "%c|%m%n");
    try {
      read();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string("search.download|") + e.what() + "\n", Log());
      return e.what();
    }
    ADD_FAILURE() << "nothing thrown";
    return std::string();
  }
  testsupport::TempDir dir_;
};

TEST_F(ConfigLine, BadOrMissingValuesNameSectionKeyAndValue) {
  testsupport::WriteFile(dir_.File("a.ini"),
                         "[download]\ndownload_timeout = five\nconnect_timeout = 10\n");
  INIFile ini;
  ASSERT_EQ(0, ini.init(dir_.File("a.ini").c_str()));
  EXPECT_EQ(
      "bad [download] download_timeout in config file: \"five\" is not a whole number from 1 "
      "to 86400",
      Thrown([&] { ReadNumber(ini, "download", "download_timeout", 1, 86400); }));
  EXPECT_EQ("please set [download] max_redirect_count in config file",
            Thrown([&] { ReadNumber(ini, "download", "max_redirect_count", 0, 100); }));
  EXPECT_EQ("bad [ServerList] server_addrs in config file: \"!!!\" is not host:port",
            Thrown([] { RejectValue("ServerList", "server_addrs", "!!!", "host:port"); }));
  EXPECT_EQ("please set [TldsDict] dict in config file",
            Thrown([] { RejectMissing("TldsDict", "dict"); }));
}

TEST_F(ConfigLine, ValidAndMissingOptionalValuesPassSilently) {
  testsupport::WriteFile(dir_.File("b.ini"), "[dns]\ndns_port = 5353\n");
  INIFile ini;
  ASSERT_EQ(0, ini.init(dir_.File("b.ini").c_str()));
  EXPECT_EQ(5353, ReadNumber(ini, "dns", "dns_port", 1, 65535, 53));
  EXPECT_EQ(300, ReadNumber(ini, "dns", "failed_host_ttl", 0, 604800, 300));
  EXPECT_EQ(7, ConfigNumber("ServerList", "dispatcher_x", nullptr, 1, 9, 7));
  EXPECT_EQ(3, ConfigNumber("ServerList", "dispatcher_x", "3", 1, 9, 7));
  EXPECT_EQ("", Log());
}

}  // namespace
