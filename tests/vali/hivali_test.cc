// The robots validation client against tools/vali_sim, or a scripted
// service, on loopback. Sites differ between tests: the rules cache is
// process-wide.
#include "vali/hivali/hivali.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "scripted_frame_server.h"
#include "sinan/framing.h"
#include "vali/hivali/robots.pb.h"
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
    "http://flaky.test\t/f\t\n"
    "http://stray1.test\t/private\t\n"
    "http://stray2.test\t/private\t\n"
    "http://stray3.test\t/private\t/private/open\n";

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
// next Match reconnects, and verdicts given from the cache stay. (Whether
// the first Match finds the close before asking, and reconnects at once,
// depends on when it arrives.)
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
  const int handshakes = m_sim.Handshakes();
  EXPECT_FALSE(m_client.Match(batch));
  EXPECT_EQ(handshakes + 1, m_sim.Handshakes());
}

// Every reply comes with a copy of itself, so a copy waits on the
// connection when the next question is asked; read as the next answer it
// would give each site the rules of the site asked before.
TEST_F(HivaliTest, StrayFramesDoNotShiftLaterVerdicts) {
  Start({"--extra-frame"});
  for (const std::string site :
       {"http://stray1.test", "http://stray2.test", "http://stray3.test"}) {
    bool ok = false;
    Batch b = Ask(m_client, {site + "/private/x", site + "/open"}, ok);
    ASSERT_TRUE(ok) << site;
    EXPECT_FALSE(b[site + "/private/x"].permit) << site;
    EXPECT_EQ("/private", b[site + "/private/x"].robots) << site;
    EXPECT_TRUE(b[site + "/open"].permit) << site;
  }
  EXPECT_EQ(3u, m_sim.Requests().size());
  EXPECT_EQ(1, m_sim.Handshakes());
}

// With the cache at its memory cap each site stored makes room by removing
// others, sites of the same batch among them: every URL of the batch still
// gets the verdict of the rules its site was sent.
TEST(HivaliFullCache, EveryVerdictOfABatchSurvivesTheRoomMadeForTheNext) {
  constexpr int kSites = 200;
  std::string rules;
  std::string disallow = "/private";
  for (int i = 0; disallow.size() < 4000; ++i) disallow += "|/p" + std::to_string(i);
  for (int i = 0; i < kSites; ++i)
    rules += "http://full" + std::to_string(i) + ".test\t" + disallow + "\t\n";
  TempDir dir;
  ValiSim sim;
  ASSERT_TRUE(sim.Start(dir, rules));
  hivali client(VALI::VALI_SID_R);
  ASSERT_EQ(0, client.Init("127.0.0.1", static_cast<unsigned>(sim.port())));
  const std::string filler(1000, 'f');
  for (int i = 0; VALI::g_dict.Bytes() < Vali::kCacheBytes - 4096; ++i) {
    ASSERT_LT(i, 100000);
    VALI::g_dict.Insert("http://filler" + std::to_string(i) + ".test", ("/" + filler).c_str());
  }
  std::vector<std::string> urls;
  for (int i = 0; i < kSites; ++i)
    urls.push_back("http://full" + std::to_string(i) + ".test/private/x");
  bool ok = false;
  Batch b = Ask(client, urls, ok);
  ASSERT_TRUE(ok);
  for (const std::string& url : urls) {
    EXPECT_FALSE(b[url].permit) << url;
    EXPECT_EQ("/private", b[url].robots) << url;
  }
  EXPECT_LE(VALI::g_dict.Bytes(), Vali::kCacheBytes);
}

struct ReplyItem {
  std::string host;
  std::string postfix;
  std::string robots;
};

std::string ReplyFrame(const std::vector<ReplyItem>& items) {
  RobotsMessage reply;
  for (const ReplyItem& i : items) {
    RobotsMessage_Item* item = reply.add_item();
    item->set_host(i.host);
    if (!i.postfix.empty()) item->set_postfix(i.postfix);
    item->set_robots(i.robots);
  }
  return SINAN::FrameOf(reply.SerializeAsString());
}

bool Cached(const std::string& url) {
  ROBOTS verdict;
  return hivali::FromCache(url, verdict);
}

std::vector<ScriptedFrameServer::Script> Connections(
    const std::vector<std::vector<std::string>>& replies) {
  std::vector<ScriptedFrameServer::Script> scripts;
  for (const std::vector<std::string>& r : replies) {
    scripts.push_back({SINAN::FrameOf("ok")});
    scripts.back().insert(scripts.back().end(), r.begin(), r.end());
  }
  return scripts;
}

// One question about the forbidden URL `url` of the site `site`, answered
// by `reply`: only items about the site asked count, and a reply with items
// about none of them fails the exchange.
TEST(HivaliReply, ItemsCountOnlyForTheSitesAsked) {
  struct Case {
    const char* name;
    std::string site;
    std::string reply;
    bool ok;
    bool forbidden;
    std::string other;  // a site named in the reply but not asked
  } cases[] = {
      {"site_asked", "http://m1.test", ReplyFrame({{"http://m1.test", "", "/p\t"}}), true, true,
       ""},
      {"other_site_ignored", "http://m2.test",
       ReplyFrame({{"http://m2-other.test", "", "/\t"}, {"http://m2.test", "", "/p\t"}}), true,
       true, "http://m2-other.test"},
      {"postfix_names_the_site", "http://m3.test",
       ReplyFrame({{"m3.test", "http://m3.test", "/p\t"}}), true, true, ""},
      {"postfix_names_another_site", "http://m4.test",
       ReplyFrame({{"http://m4.test", "http://m4-other.test", "/p\t"}}), false, false,
       "http://m4-other.test"},
      {"only_other_sites", "http://m5.test", ReplyFrame({{"http://m5-other.test", "", "/p\t"}}),
       false, false, "http://m5-other.test"},
      {"no_items_knows_nothing", "http://m6.test", ReplyFrame({}), true, false, ""},
      {"garbage", "http://m7.test", SINAN::FrameOf("\x0a\xff"), false, false, ""},
      {"item_without_host", "http://m8.test", SINAN::FrameOf("\x0a\x05\x1a\x03/p\t"), false, false,
       ""},
  };
  for (const Case& c : cases) {
    ScriptedFrameServer service(Connections({{c.reply}}), ScriptedFrameServer::Length::kNative);
    hivali client(VALI::VALI_SID_R);
    ASSERT_EQ(0, client.Init("127.0.0.1", static_cast<unsigned>(service.Port()))) << c.name;
    Batch batch;
    batch[c.site + "/p/x"].robots = "untouched";
    EXPECT_EQ(c.ok, client.Match(batch)) << c.name;
    const ROBOTS& v = batch[c.site + "/p/x"];
    if (c.ok) {
      EXPECT_EQ(!c.forbidden, v.permit) << c.name;
      EXPECT_EQ(c.forbidden, Cached(c.site + "/p/x")) << c.name;
    } else {
      EXPECT_EQ("untouched", v.robots) << c.name;
      EXPECT_FALSE(Cached(c.site + "/p/x")) << c.name;
    }
    if (!c.other.empty()) {
      EXPECT_FALSE(Cached(c.other + "/p/x")) << c.name;
    }
  }
}

// A late reply to the question before: the exchange fails and the client
// leaves the connection, so the next question is asked in step on a new one
// (the first connection has no answer left for it).
TEST(HivaliReply, LateReplyFailsAndTheNextQuestionUsesANewConnection) {
  const std::string first = ReplyFrame({{"http://late1.test", "", "/p\t"}});
  const std::string second = ReplyFrame({{"http://late2.test", "", "/p\t"}});
  ScriptedFrameServer service(Connections({{first, first}, {second}}),
                              ScriptedFrameServer::Length::kNative);
  hivali client(VALI::VALI_SID_R);
  ASSERT_EQ(0, client.Init("127.0.0.1", static_cast<unsigned>(service.Port())));
  bool ok = false;
  EXPECT_FALSE(Ask(client, {"http://late1.test/p/1"}, ok)["http://late1.test/p/1"].permit);
  EXPECT_TRUE(ok);
  Ask(client, {"http://late2.test/p/1"}, ok);
  EXPECT_FALSE(ok);
  Batch b = Ask(client, {"http://late2.test/p/2"}, ok);
  EXPECT_TRUE(ok);
  EXPECT_FALSE(b["http://late2.test/p/2"].permit);
}

}  // namespace
