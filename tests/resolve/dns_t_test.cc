// The resolver thread: waiting items come back on the pending queue with an
// address, and what it resolved is cached.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "DnsT.h"
#include "IpLruQueue.h"
#include "dns_fixtures.h"
#include "globals.h"

using namespace crawler_test;

namespace {

constexpr int kWaitRounds = 2000;  // of 5 ms

typedef std::chrono::steady_clock Clock;

int Ip(const char* dotted) { return static_cast<int>(inet_addr(dotted)); }

class DnsTTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogToFile(m_dir.path() + "/crawler.log");
    g_pUrlMem = new HBlockMem(sizeof(tagURL_ITEM), 64, 16);
  }
  void TearDown() override {
    for (tagURL_ITEM* item : m_items) item->~tagURL_ITEM();
    delete g_pUrlMem;
    g_pUrlMem = nullptr;
  }
  tagURL_ITEM* Item(const std::string& url) {
    int no = -1;
    bool used = false;
    tagURL_ITEM* item = new (g_pUrlMem->Alloc(&no, used)) tagURL_ITEM();
    item->m_iCurNo = no;
    item->m_iIP = -1;
    item->m_bWaiting = false;
    item->m_strUrl = url;
    m_items.push_back(item);
    return item;
  }
  // Starts the thread, parks the items and collects them from the pending
  // queue in the order they came back.
  std::vector<int> Resolve(const std::string& ini, const std::vector<tagURL_ITEM*>& items,
                           std::vector<int> extraNumbers = {}) {
    DnsT thread;
    EXPECT_TRUE(thread.Init(WriteIni(m_dir, ini).c_str()));
    thread.start();
    for (int no : extraNumbers) g_WaitingList.AddTail(no);
    for (tagURL_ITEM* item : items) g_WaitingList.AddTail(item->m_iCurNo);
    std::vector<int> back;
    for (int round = 0; round < kWaitRounds && back.size() < items.size(); ++round) {
      int no;
      if (g_PendingList.Pop(no)) {
        back.push_back(no);
      } else {
        usleep(5000);
      }
    }
    thread.ThreadExit();
    return back;
  }
  std::string Log() const { return ReadFile(m_dir.path() + "/crawler.log"); }

  TempDir m_dir;
  std::vector<tagURL_ITEM*> m_items;
};

std::string Answer(const std::string& q) {
  std::string host = QueryName(q);
  if (host == "www.other.test") return MakeAnswer(QueryId(q), host, {{1, A(198, 51, 100, 9)}});
  return MakeAnswer(QueryId(q), host, {}, 0x8183);
}

TEST_F(DnsTTest, ResolvesCachesAndHandsBack) {
  UdpResponder responder(Answer);
  std::string ini =
      "[dns]\ndns_port=" + std::to_string(responder.port()) + "\ndns_server=127.0.0.1\n";
  tagURL_ITEM* first = Item("http://www.other.test/a");
  tagURL_ITEM* second = Item("http://www.other.test:8080/b?c");
  tagURL_ITEM* dead = Item("https://nx.other.test/");
  tagURL_ITEM* deadAgain = Item("http://nx.other.test/again");
  tagURL_ITEM* broken = Item("not a url");
  second->m_ips = {42};
  second->m_bWaiting = true;
  std::vector<int> back = Resolve(ini, {first, second, dead, deadAgain, broken}, {100000});
  // Several resolvers work at once, so the order they come back in is free.
  std::sort(back.begin(), back.end());
  EXPECT_EQ((std::vector<int>{first->m_iCurNo, second->m_iCurNo, dead->m_iCurNo,
                              deadAgain->m_iCurNo, broken->m_iCurNo}),
            back);
  EXPECT_EQ("www.other.test", first->m_strHost);
  EXPECT_EQ(Ip("198.51.100.9"), first->m_iIP);
  EXPECT_EQ(Ip("198.51.100.9"), second->m_iIP);
  // One item of the host is resolved; the other finds the answer cached, and
  // its own list and flag stay as they were.
  if (first->m_ips == std::vector<int>{Ip("198.51.100.9")}) {
    EXPECT_EQ(std::vector<int>{42}, second->m_ips);
  } else {
    EXPECT_TRUE(first->m_ips.empty());
    EXPECT_EQ(std::vector<int>{Ip("198.51.100.9")}, second->m_ips);
  }
  EXPECT_FALSE(first->m_bWaiting);
  EXPECT_TRUE(second->m_bWaiting);
  for (tagURL_ITEM* item : {dead, deadAgain, broken}) EXPECT_EQ(0, item->m_iIP) << item->m_strUrl;
  EXPECT_EQ("", broken->m_strHost);
  EXPECT_EQ(2, responder.queries());
  int ip = -1;
  EXPECT_TRUE(g_IpLruQueue.Find("nx.other.test", ip, 0));
  EXPECT_EQ(0, ip);
  EXPECT_TRUE(g_IpLruQueue.Find("", ip, 0));
  EXPECT_EQ(0, ip);
  EXPECT_NE(std::string::npos,
            Log().find("ERROR search.download g_pUrlMem GetItem fail. iMemNo=[100000]"));
}

// Hosts whose server never answers each hold one resolver for the whole
// time-out (the second item of each waits for the first); the hosts queued
// behind them are answered meanwhile.
TEST_F(DnsTTest, SilentHostsDoNotHoldTheOthers) {
  UdpResponder responder([](const std::string& q) {
    std::string host = QueryName(q);
    if (host.compare(0, 6, "silent") == 0) return std::string();
    return MakeAnswer(QueryId(q), host, {{1, A(198, 51, 100, 7)}});
  });
  std::string ini =
      "[dns]\ndns_port=" + std::to_string(responder.port()) + "\ndns_server=127.0.0.1\n";
  std::vector<tagURL_ITEM*> items;
  for (int i = 0; i < 3; ++i) {
    items.push_back(Item("http://silent" + std::to_string(i) + ".test/a"));
    items.push_back(Item("http://silent" + std::to_string(i) + ".test/b"));
  }
  for (int i = 0; i < 3; ++i) items.push_back(Item("http://talk" + std::to_string(i) + ".test/"));
  std::vector<int> back = Resolve(ini, items);
  ASSERT_EQ(items.size(), back.size());
  std::vector<int> firstThree(back.begin(), back.begin() + 3);
  std::sort(firstThree.begin(), firstThree.end());
  EXPECT_EQ((std::vector<int>{items[6]->m_iCurNo, items[7]->m_iCurNo, items[8]->m_iCurNo}),
            firstThree);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(0, items[i]->m_iIP) << items[i]->m_strUrl;
  for (int i = 6; i < 9; ++i) EXPECT_EQ(Ip("198.51.100.7"), items[i]->m_iIP);
}

std::string DnsAt(int port, int failedHostTtl) {
  return "[dns]\ndns_port=" + std::to_string(port) +
         "\ndns_server=127.0.0.1\nfailed_host_ttl=" + std::to_string(failedHostTtl) + "\n";
}

// Slow enough that a second item of the host is taken by another resolver
// while the first is resolved.
constexpr std::chrono::milliseconds kSlowAnswer(500);

std::string ServerFailure(const std::string& q) {
  return MakeAnswer(QueryId(q), QueryName(q), {}, 0x8182);
}

// A failure answers the host's items for the TTL without a query; after it
// the server is asked again, and its answer now counts.
TEST_F(DnsTTest, FailedLookupIsForgottenAfterItsTtl) {
  constexpr int kTtl = 2;
  std::atomic<bool> failing{true};
  UdpResponder responder([&failing](const std::string& q) {
    if (failing) return ServerFailure(q);
    return MakeAnswer(QueryId(q), QueryName(q), {{1, A(198, 51, 100, 21)}});
  });
  const std::string ini = DnsAt(responder.port(), kTtl);
  const Clock::time_point start = Clock::now();
  tagURL_ITEM* first = Item("http://flaky.ttl.test/1");
  ASSERT_EQ(1u, Resolve(ini, {first}).size());
  const Clock::time_point failedBy = Clock::now();
  tagURL_ITEM* again = Item("http://flaky.ttl.test/2");
  ASSERT_EQ(1u, Resolve(ini, {again}).size());
  EXPECT_EQ(0, first->m_iIP);
  EXPECT_EQ(0, again->m_iIP);
  // A machine too loaded to get here within the TTL has rightly asked again.
  const int failedQueries = responder.queries();
  if (Clock::now() - start < std::chrono::seconds(kTtl)) {
    EXPECT_EQ(1, failedQueries);
  }
  EXPECT_EQ(failedQueries,
            CountLines(Log(),
                       "INFO search.download dns lookup fail. host=[flaky.ttl.test], "
                       "remembered for 2 s."));
  failing = false;
  std::this_thread::sleep_until(failedBy + std::chrono::seconds(kTtl) +
                                std::chrono::milliseconds(200));
  tagURL_ITEM* later = Item("http://flaky.ttl.test/3");
  ASSERT_EQ(1u, Resolve(ini, {later}).size());
  EXPECT_EQ(Ip("198.51.100.21"), later->m_iIP);
  EXPECT_EQ(std::vector<int>{Ip("198.51.100.21")}, later->m_ips);
  EXPECT_EQ(failedQueries + 1, responder.queries());
}

// Not remembered: the items that waited for the failing look-up share its
// answer, and the next item asks again.
TEST_F(DnsTTest, FailureWithTtlZeroIsNotRemembered) {
  UdpResponder responder([](const std::string& q) {
    std::this_thread::sleep_for(kSlowAnswer);
    return ServerFailure(q);
  });
  const std::string ini = DnsAt(responder.port(), 0);
  tagURL_ITEM* a = Item("http://zero.ttl.test/a");
  tagURL_ITEM* b = Item("http://zero.ttl.test/b");
  ASSERT_EQ(2u, Resolve(ini, {a, b}).size());
  EXPECT_EQ(1, responder.queries());
  tagURL_ITEM* c = Item("http://zero.ttl.test/c");
  ASSERT_EQ(1u, Resolve(ini, {c}).size());
  EXPECT_EQ(2, responder.queries());
  for (tagURL_ITEM* item : {a, b, c}) EXPECT_EQ(0, item->m_iIP) << item->m_strUrl;
  int ip = 0;
  EXPECT_FALSE(g_IpLruQueue.Find("zero.ttl.test", ip, 0));
  EXPECT_EQ(2, CountLines(Log(),
                          "INFO search.download dns lookup fail. host=[zero.ttl.test], "
                          "remembered for 0 s."));
}

TEST_F(DnsTTest, ServiceAddressesMarkTheItem) {
  SinanSim sim;
  ASSERT_TRUE(sim.Start(m_dir, "svc.test 93.184.216.34 93.184.216.35\n"));
  std::string ini =
      "[sinan]\nsinan_server=127.0.0.1\nsinan_port=" + std::to_string(sim.port()) + "\n";
  tagURL_ITEM* item = Item("http://svc.test/");
  ASSERT_EQ(1u, Resolve(ini, {item}).size());
  EXPECT_TRUE(item->m_bWaiting);
  EXPECT_EQ((std::vector<int>{Ip("93.184.216.34"), Ip("93.184.216.35")}), item->m_ips);
  EXPECT_EQ(Ip("93.184.216.34"), item->m_iIP);
}

TEST_F(DnsTTest, RealServerAndSystemResolver) {
  Dnsmasq dnsmasq;
  ASSERT_TRUE(dnsmasq.Start(m_dir, "203.0.113.80 web.dnsmasq.test\n",
                            {"--cname=www.dnsmasq.test,web.dnsmasq.test"}));
  tagURL_ITEM* viaServer = Item("http://www.dnsmasq.test/index.html");
  ASSERT_EQ(
      1u, Resolve("[dns]\ndns_port=" + std::to_string(dnsmasq.port()) + "\ndns_server=127.0.0.1\n",
                  {viaServer})
              .size());
  EXPECT_EQ(Ip("203.0.113.80"), viaServer->m_iIP);
  tagURL_ITEM* viaSystem = Item("http://localhost/");
  ASSERT_EQ(1u, Resolve("[dns]\n", {viaSystem}).size());
  EXPECT_EQ(Ip("127.0.0.1"), viaSystem->m_iIP);
}

}  // namespace
