// The robots thread with download threads as its askers and tools/vali_sim
// as the service; the threads are created but never started, so only the
// robots thread touches their nodes besides the test.
#include "RobotsT.h"

#include <gtest/gtest.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "DownLoadThread.h"
#include "process.h"
#include "vali_sim_process.h"

namespace {

using testsupport::TempDir;
using testsupport::ValiSim;

constexpr int kAnswerMs = 15000;
// The rules cache is process-wide: each test asks about its own site.
const char kRules[] =
    "http://robots-t.test\t/private\t\n"
    "http://share.test\t/private\t\n";

class RobotsThread : public ::testing::Test {
 protected:
  void SetUp() override { g_pRobotsT = &m_robots; }
  void TearDown() override {
    if (m_started) m_robots.ThreadExit();
    g_pRobotsT = nullptr;
  }
  DownLoadThread* Asker() {
    m_counts.emplace_back(0);
    m_askers.emplace_back(new DownLoadThread("", 0, m_counts.back(), 0, 1));
    return m_askers.back().get();
  }
  void Run() {
    m_robots.start();
    m_started = true;
  }
  // Waits (bounded) for the asker's verdict.
  static bool Answered(DownLoadThread* asker, ROBOTS& verdict) {
    return testsupport::WaitUntil([&] { return asker->RobotsAnswered(verdict); }, kAnswerMs);
  }
  // The port of a service that is no longer there.
  int DeadPort() {
    ValiSim gone;
    EXPECT_TRUE(gone.Start(m_dir, kRules));
    int port = gone.port();
    gone.Stop();
    return port;
  }

  TempDir m_dir;
  RobotsT m_robots;
  bool m_started = false;
  std::deque<std::atomic<int>> m_counts;
  std::vector<std::unique_ptr<DownLoadThread>> m_askers;
};

TEST_F(RobotsThread, PushOfNullQueuesNothing) {
  EXPECT_FALSE(m_robots.Push(nullptr));
  ValiSim sim;
  ASSERT_TRUE(sim.Start(m_dir, kRules));
  ASSERT_EQ(0, m_robots.Init("127.0.0.1", static_cast<unsigned>(sim.port()), false));
  Run();
  DownLoadThread* a = Asker();
  ASSERT_TRUE(a->AskRobots("http://robots-t.test/private/x"));
  ROBOTS verdict;
  ASSERT_TRUE(Answered(a, verdict));
  EXPECT_FALSE(verdict.permit);
  EXPECT_EQ("/private", verdict.robots);
  EXPECT_EQ(1u, sim.Requests().size());
}

TEST_F(RobotsThread, TwoThreadsWithOneUrlShareOneQuestion) {
  ValiSim sim;
  ASSERT_TRUE(sim.Start(m_dir, kRules));
  ASSERT_EQ(0, m_robots.Init("127.0.0.1", static_cast<unsigned>(sim.port()), false));
  DownLoadThread* a = Asker();
  DownLoadThread* b = Asker();
  DownLoadThread* c = Asker();
  const std::string url = "http://share.test/private/same";
  ASSERT_TRUE(a->AskRobots(url));
  ASSERT_TRUE(b->AskRobots(url));
  ASSERT_TRUE(c->AskRobots("http://share.test/open"));
  Run();
  ROBOTS va;
  ROBOTS vb;
  ROBOTS vc;
  ASSERT_TRUE(Answered(a, va));
  ASSERT_TRUE(Answered(b, vb));
  ASSERT_TRUE(Answered(c, vc));
  EXPECT_FALSE(va.permit);
  EXPECT_FALSE(vb.permit);
  EXPECT_EQ(va.robots, vb.robots);
  EXPECT_TRUE(vc.permit);
  ASSERT_EQ(1u, sim.Requests().size());
  EXPECT_EQ(std::vector<std::string>{"http://share.test"}, sim.Requests()[0]);
}

TEST_F(RobotsThread, ServiceDownGivesTheFallBackVerdict) {
  int port = DeadPort();
  for (bool permit : {true, false}) {
    RobotsT robots;
    g_pRobotsT = &robots;
    EXPECT_EQ(2, robots.Init("127.0.0.1", static_cast<unsigned>(port), permit));
    robots.start();
    DownLoadThread* a = Asker();
    ASSERT_TRUE(a->AskRobots("http://down.test/x"));
    ROBOTS verdict;
    ASSERT_TRUE(Answered(a, verdict));
    EXPECT_EQ(permit, verdict.permit);
    EXPECT_EQ(kRobotsConnFail, verdict.robots);
    EXPECT_FALSE(verdict.cache);
    robots.ThreadExit();
  }
}

TEST_F(RobotsThread, ThreadExitWhileWaitingEndsPromptly) {
  EXPECT_EQ(2, m_robots.Init("", 0, false));
  m_robots.start();
  usleep(50000);
  auto exited = std::async(std::launch::async, [&] { m_robots.ThreadExit(); });
  EXPECT_EQ(std::future_status::ready, exited.wait_for(std::chrono::seconds(5)));
}

// The service trickles its reply, a byte a second (a minute for the reply):
// a stop bounded to 1 second leaves the thread inside the exchange, and the
// exchange's own 10-second deadline ends it with the fall-back verdict.
TEST_F(RobotsThread, BoundedThreadExitLeavesAThreadInsideATrickledExchange) {
  ValiSim sim;
  ASSERT_TRUE(sim.Start(m_dir, "http://trickle.test\t/private|/tmp|/cgi-bin|/search\t/open\n",
                        {"--trickle-ms", "1000"}));
  RobotsT robots;
  g_pRobotsT = &robots;
  ASSERT_EQ(0, robots.Init("127.0.0.1", static_cast<unsigned>(sim.port()), true));
  robots.start();
  DownLoadThread* a = Asker();
  ASSERT_TRUE(a->AskRobots("http://trickle.test/private/x"));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !sim.Requests().empty(); }, kAnswerMs));
  const auto asked = std::chrono::steady_clock::now();
  timespec before;
  clock_gettime(CLOCK_MONOTONIC, &before);
  before.tv_sec += 1;
  EXPECT_FALSE(robots.ThreadExit(&before));
  EXPECT_TRUE(robots.ThreadExit());
  // Generous against a loaded machine; the reply alone takes a minute.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(20));
  ROBOTS verdict;
  ASSERT_TRUE(a->RobotsAnswered(verdict));
  EXPECT_TRUE(verdict.permit);
  EXPECT_EQ(kRobotsConnFail, verdict.robots);
}

}  // namespace
