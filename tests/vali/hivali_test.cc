// The robots validation client against tools/vali_sim on loopback. Sites
// differ between tests: the rules cache is process-wide.
#include "vali/hivali/hivali.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "vali_sim_process.h"

namespace {

using testsupport::TempDir;
using testsupport::ValiSim;

const char kRules[] =
    "http://rules.test\t/private|/tmp\t/private/open\n"
    "http://none.test\t/private\t\tnone\n"
    "http://old.test\t/old\t\texpired\n"
    "http://pair.test\t/p\t\n"
    "http://cached.test\t/c\t\n"
    "http://post.test\t/p\t\n"
    "http://flaky.test\t/f\t\n";

typedef std::map<std::string, ROBOTS> Batch;

Batch Ask(hivali& client, const std::vector<std::string>& urls, bool& ok) {
  Batch batch;
  for (const std::string& url : urls) batch[url];
  ok = client.Match(batch);
  return batch;
}

class HivaliTest : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& extra = {}) {
    ASSERT_TRUE(m_sim.Start(m_dir, kRules, extra));
    ASSERT_EQ(0, m_client.Init("127.0.0.1", static_cast<unsigned>(m_sim.port())));
  }
  TempDir m_dir;
  ValiSim m_sim;
  hivali m_client{VALI::VALI_SID_R};
};

TEST(HivaliInit, CodesForMissingEndpointAndUnreachableService) {
  hivali client(VALI::VALI_SID_R);
  EXPECT_EQ(2, client.Init("", 80));
  EXPECT_EQ(2, client.Init("127.0.0.1", 0));
  TempDir dir;
  ValiSim sim;
  ASSERT_TRUE(sim.Start(dir, kRules));
  int port = sim.port();
  sim.Stop();
  EXPECT_EQ(2, client.Init("127.0.0.1", static_cast<unsigned>(port)));
}

TEST_F(HivaliTest, HandshakeSaysReadAndASecondClientSharesTheCache) {
  Start();
  EXPECT_EQ(1, m_sim.Handshakes());
  hivali second(VALI::VALI_SID_C);
  EXPECT_EQ(0, second.Init("127.0.0.1", static_cast<unsigned>(m_sim.port())));
  EXPECT_EQ(2, m_sim.Handshakes());
}

TEST_F(HivaliTest, DisallowAndAllowGiveThreeVerdicts) {
  Start();
  bool ok = false;
  Batch b = Ask(m_client,
                {"http://rules.test/private/x", "http://rules.test/private/open",
                 "http://rules.test/other"},
                ok);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(b["http://rules.test/private/x"].permit);
  EXPECT_EQ("/private", b["http://rules.test/private/x"].robots);
  EXPECT_TRUE(b["http://rules.test/private/open"].permit);
  EXPECT_TRUE(b["http://rules.test/other"].permit);
  for (const auto& kv : b) EXPECT_FALSE(kv.second.cache) << kv.first;
}

TEST_F(HivaliTest, TwoUrlsOfOneSiteMakeOneRequestItem) {
  Start();
  bool ok = false;
  Ask(m_client, {"http://pair.test/a", "http://pair.test/p/b", "http://old.test/old/x"}, ok);
  ASSERT_TRUE(ok);
  std::vector<std::vector<std::string>> requests = m_sim.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ((std::vector<std::string>{"http://old.test", "http://pair.test"}), requests[0]);
}

TEST_F(HivaliTest, CachedBatchMakesNoExchange) {
  Start();
  bool ok = false;
  Ask(m_client, {"http://cached.test/a"}, ok);
  ASSERT_TRUE(ok);
  Batch b = Ask(m_client, {"http://cached.test/c/1", "http://cached.test/b", "no-scheme"}, ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(1u, m_sim.Requests().size());
  EXPECT_FALSE(b["http://cached.test/c/1"].permit);
  EXPECT_EQ("/c", b["http://cached.test/c/1"].robots);
  EXPECT_TRUE(b["http://cached.test/b"].permit);
  EXPECT_TRUE(b["no-scheme"].permit);
  for (const auto& kv : b) EXPECT_TRUE(kv.second.cache) << kv.first;
}

TEST_F(HivaliTest, NoneAllowsEverythingAndExpiredRulesApply) {
  Start();
  bool ok = false;
  Batch b = Ask(m_client, {"http://none.test/private/x", "http://old.test/old/y"}, ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(b["http://none.test/private/x"].permit);
  EXPECT_FALSE(b["http://old.test/old/y"].permit);
}

TEST_F(HivaliTest, UnknownSiteIsAllowedAndAskedAgain) {
  Start();
  bool ok = false;
  Batch b = Ask(m_client, {"http://unknown.test/x"}, ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(b["http://unknown.test/x"].permit);
  EXPECT_FALSE(b["http://unknown.test/x"].cache);
  Ask(m_client, {"http://unknown.test/y"}, ok);
  EXPECT_EQ(2u, m_sim.Requests().size());
}

TEST_F(HivaliTest, PostfixKeysTheRules) {
  Start({"--postfix"});
  bool ok = false;
  Ask(m_client, {"http://post.test/p/1"}, ok);
  ASSERT_TRUE(ok);
  Batch b = Ask(m_client, {"http://post.test/p/2"}, ok);
  EXPECT_TRUE(b["http://post.test/p/2"].cache);
  EXPECT_FALSE(b["http://post.test/p/2"].permit);
}

// The service answers the handshake and closes: every exchange fails, the
// next Match reconnects, and verdicts given from the cache stay.
TEST_F(HivaliTest, FailedExchangeReturnsFalse) {
  Start({"--close-after", "0"});
  VALI::g_dict.Insert("http://flaky.test", "/f\t");
  Batch batch;
  batch["http://flaky.test/f"];
  batch["http://elsewhere.test/x"].robots = "untouched";
  EXPECT_FALSE(m_client.Match(batch));
  EXPECT_TRUE(batch["http://flaky.test/f"].cache);
  EXPECT_FALSE(batch["http://flaky.test/f"].permit);
  EXPECT_EQ("untouched", batch["http://elsewhere.test/x"].robots);
  EXPECT_FALSE(m_client.Match(batch));
  EXPECT_EQ(2, m_sim.Handshakes());
}

}  // namespace
