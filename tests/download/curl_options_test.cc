// Easy options applied in order: the first one libcurl refuses stops the
// rest and is reported with the key its value came from.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "CurlOptions.h"
#include "log_capture.h"
#include "process.h"

namespace {

// Each test gets a fresh easy handle and sends the log to a file in its own temp dir as
// "category|message" lines, so Log() can be compared with an exact expected text.
class CurlOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    curl_ = curl_easy_init();
    ASSERT_NE(nullptr, curl_);
    testsupport::LogToFile(dir_.File("log"), "%c|%m%n");
  }
  void TearDown() override { curl_easy_cleanup(curl_); }
  std::string Log() { return testsupport::ReadFile(dir_.File("log")); }

  testsupport::TempDir dir_;
  CURL* curl_ = nullptr;
};

// libcurl refuses a negative time limit, whatever its version.
TEST_F(CurlOptions, FirstRefusalNamesItsSourceAndStopsTheRest) {
  // The expected error text comes from libcurl itself, so the test does not depend on how a given
  // version words it.
  const std::string refused = curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT);
  const struct {
    const char* source;
    std::string named;
  } cases[] = {
      {"[download] download_timeout", "[download] download_timeout"},
      {nullptr, "a built-in value"},
  };
  for (const auto& c : cases) {
    // Each case deletes the log and attaches logging anew, so Log() holds only the lines of this
    // case.
    unlink(dir_.File("log").c_str());
    testsupport::LogToFile(dir_.File("log"), "%c|%m%n");
    OptionSetter set(curl_);
    set(CURLOPT_NOSIGNAL, 1L)(CURLOPT_TIMEOUT, -1L, c.source);
    set(CURLOPT_CONNECTTIMEOUT, -1L, "[download] connect_timeout");
    // The CONNECTTIMEOUT call is refused too but must not replace the first refusal: the code
    // stays that of TIMEOUT and the complaint still names TIMEOUT.
    EXPECT_EQ(CURLE_BAD_FUNCTION_ARGUMENT, set.rc());
    const std::string line = "curl_easy_setopt fail. option=[TIMEOUT] set from " + c.named +
                             ". error message: [" + refused + "]";
    EXPECT_EQ(line, set.Complaint());
    // A refusal makes Report return false and write exactly one log line under the search.download
    // category.
    EXPECT_FALSE(set.Report());
    EXPECT_EQ("search.download|" + line + "\n", Log());
  }
}

TEST_F(CurlOptions, FailureOutsideLibcurlNamesItsSource) {
  OptionSetter set(curl_);
  // Fail records an out-of-memory failure that belongs to no option, so the complaint says "none"
  // and the later refused TIMEOUT does not replace it.
  set.Fail("request header");
  set(CURLOPT_TIMEOUT, -1L, "[download] download_timeout");
  EXPECT_EQ("curl_easy_setopt fail. option=[none] set from request header. error message: [" +
                std::string(curl_easy_strerror(CURLE_OUT_OF_MEMORY)) + "]",
            set.Complaint());
}

TEST_F(CurlOptions, TakenOptionsSayNothing) {
  // Accepted options leave ok() true and the complaint empty, and Report then returns true without
  // logging anything.
  OptionSetter set(curl_);
  set(CURLOPT_TIMEOUT, 30L, "[download] download_timeout")(CURLOPT_NOSIGNAL, 1L);
  EXPECT_TRUE(set.ok());
  EXPECT_EQ("", set.Complaint());
  EXPECT_TRUE(set.Report());
  EXPECT_EQ("", Log());
}

}  // namespace
