/*
 * Drives PullDataT, which registers with dispatchers, asks them in turn for as many URLs as the
 * download threads have room for, queues them as pool items on g_PendingList and reports finished
 * downloads back. Tests talk either to a SimServer, which answers like a dispatcher and logs every
 * call as a JSON line, or to a ScriptedFrameServer, which replays fixed framed replies from one
 * list per connection. Each PullOnce call is one pass. A failed call drops that connection's
 * client and backs the dispatcher off, and the first pass after the back-off registers again under
 * the next id.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thrift/TApplicationException.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "../dispatcher2/scripted_frame_server.h"
#include "../dispatcher2/wire_bytes.h"
#include "SimServer.h"
#include "intake_fixture.h"
#include "kpub/kmetrics.h"

using dispatcher_sim::SimOptions;
using dispatcher_sim::SimServer;
using spider::ProvideDataResponseReturnCode;

namespace {

// Upper bound, in milliseconds, for polling the simulator log or the queue.
constexpr int kWaitMs = 5000;

spider::UrlInfoItem Info(const std::string& url) {
  spider::UrlInfoItem info;
  info.url = url;
  info.data_type = "html";
  return info;
}

std::vector<spider::UrlInfoItem> Urls(int n) {
  std::vector<spider::UrlInfoItem> urls;
  for (int i = 0; i < n; ++i) urls.push_back(Info("http://h" + std::to_string(i) + ".test/"));
  return urls;
}

// A failed call backs its dispatcher off for a second before it is asked
// again.
void AfterBackOff() { usleep(1100000); }

// Measures wall-clock seconds taken by f on the steady clock, so clock changes do not skew the
// back-off checks.
double SecondsOf(const std::function<void()>& f) {
  auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class PullTest : public IntakeTest {
 protected:
  SimServer& StartSim(SimOptions opts) {
    m_sim = std::make_unique<SimServer>(opts, nullptr);
    std::string error;
    EXPECT_TRUE(m_sim->Start(error)) << error;
    return *m_sim;
  }
  std::unique_ptr<SimServer> m_sim;
};

TEST_F(PullTest, RegistersThenFetchesTheQuota) {
  SimOptions opts;
  opts.urls = Urls(5);
  SimServer& sim = StartSim(opts);
  for (int i = 0; i < kThreads; ++i) m_inflight[i] = 20;  // 200 in flight
  PullDataT pull;
  ASSERT_TRUE(pull.Init(Config(Addr(sim.Port())).c_str()));
  pull.PullOnce();
  EXPECT_EQ(5u, Pending().size());
  char host[256] = {};
  gethostname(host, sizeof(host) - 1);
  auto reg = sim.Log().Matching("\"call\":\"RegisterCrawler\"");
  ASSERT_EQ(1u, reg.size());
  EXPECT_NE(std::string::npos,
            reg[0].find("\"crawler_name\":\"spider1\",\"cluster_name\":\"clus\",\"host_name\":\"" +
                        std::string(host) + "\",\"dns_type\":\"local\""));
  auto fetch = sim.Log().Matching("\"call\":\"FetchUrls\"");
  ASSERT_EQ(1u, fetch.size());
  // The room is 48 per download thread: 10 × 48 = 480, less 200 in flight and nothing pending yet,
  // gives 280.
  EXPECT_NE(std::string::npos, fetch[0].find("\"count\":280,")) << fetch[0];
  // The first registration gets id 1, and ids count up with each new registration.
  EXPECT_EQ(1, pull.CurrentId());

  pull.PullOnce();  // 275 now: 480 - 200 in flight - 5 pending
  fetch = sim.Log().Matching("\"call\":\"FetchUrls\"");
  ASSERT_EQ(2u, fetch.size());
  EXPECT_NE(std::string::npos, fetch[1].find("\"count\":275,")) << fetch[1];
  EXPECT_EQ(1u, sim.Log().Matching("RegisterCrawler").size()) << "registered once";
}

TEST_F(PullTest, FullProcessAsksForNothing) {
  SimServer& sim = StartSim(SimOptions());
  // With 48 in flight on every thread, all 480 places are taken and the quota is zero, so the pass
  // makes no call and sleeps at least 0.4 s instead of returning at once.
  for (int i = 0; i < kThreads; ++i) m_inflight[i] = 48;
  PullDataT pull;
  ASSERT_TRUE(pull.Init(Config(Addr(sim.Port())).c_str()));
  double took = SecondsOf([&] { pull.PullOnce(); });
  EXPECT_GE(took, 0.4);
  EXPECT_TRUE(sim.Log().Matching("\"call\"").empty());
}

TEST_F(PullTest, BackOffAfterAnswersWithoutData) {
  SimOptions opts;
  // These are the return codes of successive FetchUrls calls. The pass after each one waits out
  // the back-off that code earns without calling again, which the single logged fetch after the
  // first hold shows.
  opts.rc_script = {ProvideDataResponseReturnCode::RC_NO_DATA,
                    ProvideDataResponseReturnCode::RC_REJECT,
                    ProvideDataResponseReturnCode::RC_DATA_PART_OK};
  opts.urls = Urls(1);
  SimServer& sim = StartSim(opts);
  PullDataT pull;
  ASSERT_TRUE(pull.Init(Config(Addr(sim.Port())).c_str()));
  pull.PullOnce();  // RC_NO_DATA: two seconds
  double held = SecondsOf([&] { pull.PullOnce(); });
  EXPECT_GT(held, 1.5);
  EXPECT_LT(held, 2.6);
  EXPECT_EQ(1u, sim.Log().Matching("\"call\":\"FetchUrls\"").size());
  pull.PullOnce();  // RC_REJECT: one second
  held = SecondsOf([&] { pull.PullOnce(); });
  EXPECT_GT(held, 0.5);
  EXPECT_LT(held, 1.6);
  pull.PullOnce();  // RC_DATA_PART_OK is processed like RC_DATA_OK
  EXPECT_EQ(1u, Pending().size());
  EXPECT_EQ(3u, sim.Log().Matching("\"call\":\"FetchUrls\"").size());
}

TEST_F(PullTest, FailedCallRegistersAgainWithANewId) {
  SimOptions opts;
  opts.urls = Urls(3);
  // Each batch holds one URL and the second FetchUrls call is cut off, so the queue shows exactly
  // which batches arrived.
  opts.max_batch = 1;
  opts.drop_fetches = {2};
  SimServer& sim = StartSim(opts);
  PullDataT pull;
  ASSERT_TRUE(pull.Init(Config(Addr(sim.Port())).c_str()));
  pull.PullOnce();
  EXPECT_EQ(1, pull.CurrentId());
  pull.PullOnce();  // dropped mid-call
  EXPECT_FALSE(pull.HasClient(1));
  EXPECT_EQ(1u, Pending().size()) << "items of earlier batches stay queued";
  // Inside the one-second back-off nothing registers, so the id stays 1.
  pull.PullOnce();  // backing off: not asked
  EXPECT_EQ(1, pull.CurrentId());
  AfterBackOff();
  // After the back-off a new registration takes id 2, and its fetch adds the second item.
  pull.PullOnce();
  EXPECT_EQ(2, pull.CurrentId());
  EXPECT_TRUE(pull.HasClient(2));
  EXPECT_EQ(2u, sim.Log().Matching("RegisterCrawler").size());
  EXPECT_EQ(2u, Pending().size());
  EXPECT_EQ(std::string::npos, Log().find("ClearClient")) << "only feedback calls log it";
}

TEST_F(PullTest, FeedBackCountsPerConnectionInOrder) {
  SimOptions opts;
  opts.urls = Urls(1);
  SimServer& sim = StartSim(opts);
  PullDataT pull;
  ASSERT_TRUE(pull.Init(Config(Addr(sim.Port())).c_str()));
  pull.PullOnce();
  // Clears the fetched URL so only the items built below reach g_DoneList.
  Drain(g_PendingList);
  struct Done {
    const char* host;
    int ip;
    const char* proxy_name;
    const char* proxy_addr;
    std::vector<int> resolved;
    int conn;
  };
  // Expected sums: in hosts_count, a.test counts 3 and b.test 2, the latter including the proxy
  // name without an address. ips_count leaves out ip 0 and an absent ip, which gives 7:2 and 9:1.
  // Both c.test items go to a proxy count of 2 instead. d.test, with resolved ips and waiting set,
  // also produces UpdateHostIps. The item on connection 42 produces no call.
  const Done done[] = {
      {"a.test", 7, "", "", {}, 1},
      {"a.test", 7, "", "", {}, 1},
      {"a.test", 0, "", "", {}, 1},
      {"b.test", -1, "", "", {}, 1},
      {"b.test", 9, "px", "", {}, 1},  // proxy name without address: a host count
      {"c.test", 5, "px", "1.1.1.1:80", {}, 1},
      {"c.test", 5, "px", "1.1.1.1:80", {}, 1},
      {"d.test", -1, "", "", {11, 12}, 1},
      {"lost.test", 3, "", "", {1}, 42},
  };
  for (const Done& d : done) {
    spider::UrlInfoItem info = Info(std::string("http://") + d.host + "/");
    if (d.ip != -1) info.__set_ip(d.ip);
    info.__set_proxy_name(d.proxy_name);
    info.__set_proxy_addr(d.proxy_addr);
    // Format binds the item to a connection id; the test then overrides the host and resolved-ip
    // fields that FeedBack reads.
    tagURL_ITEM* item = pull.Format(info, d.conn);
    ASSERT_NE(nullptr, item);
    item->m_strHost = d.host;
    item->m_ips = d.resolved;
    item->m_bWaiting = !d.resolved.empty();
    g_DoneList.AddTail(item->m_iCurNo);
  }
  pull.FeedBack();
  // NotfiyDownloadFinish comes last, so once it appears all three feedback calls are in the log.
  ASSERT_TRUE(sim.Log().WaitFor("\"call\":\"NotfiyDownloadFinish\"", 1, kWaitMs));
  std::vector<std::string> calls;
  // Registration and fetch lines are skipped so only feedback calls remain, each compared from its
  // "call" key to the end of the line.
  for (const std::string& line : sim.Log().Lines()) {
    if (line.find("\"call\":\"RegisterCrawler\"") != std::string::npos ||
        line.find("\"call\":\"FetchUrls\"") != std::string::npos) {
      continue;
    }
    if (line.find("\"call\"") != std::string::npos)
      calls.push_back(line.substr(line.find("\"call\"")));
  }
  ASSERT_EQ(3u, calls.size());
  EXPECT_EQ(
      "\"call\":\"UpdateHostIps\",\"conn\":1,\"host_ips\":{\"d.test\":[11,12]},"
      "\"clus_type\":\"local\"}",
      calls[0]);
  EXPECT_EQ(
      "\"call\":\"NotfiyProxyDownloadFinish\",\"conn\":1,\"vec_proxy_concurr\":"
      "[{\"proxy_name\":\"px\",\"proxy_addr\":\"1.1.1.1:80\",\"concurr_cnt\":2}]}",
      calls[1]);
  EXPECT_EQ(
      "\"call\":\"NotfiyDownloadFinish\",\"conn\":1,\"hosts_count\":"
      "{\"a.test\":3,\"b.test\":2,\"d.test\":1},\"ips_count\":{\"7\":2,\"9\":1}}",
      calls[2]);

  pull.FeedBack();  // nothing finished: nothing sent
  pull.PullOnce();  // a later call on the same connection flushes the server's queue
  EXPECT_EQ(1u, sim.Log().Matching("NotfiyDownloadFinish").size());
}

TEST_F(PullTest, RunLoopPullsUntilTheFlagDrops) {
  SimOptions opts;
  opts.urls = Urls(4);
  SimServer& sim = StartSim(opts);
  PullDataT pull;
  ASSERT_TRUE(pull.Init(Config(Addr(sim.Port())).c_str()));
  pull.start();
  // The simulator logs before its answer arrives, so wait on the queue.
  for (int i = 0; i < kWaitMs / 10 && g_PendingList.Size() < 4; ++i) usleep(10000);
  // Clearing the flag ends the loop, and join waits for the thread, after which the exit line has
  // been logged.
  g_bLoadThreadRun = false;
  pull.join();
  EXPECT_EQ(4u, Pending().size());
  EXPECT_NE(std::string::npos, Log().find("[search.download]crawler exit\n"));
}

// Builds a framed FetchUrls reply carrying urls items, with the return-code field present only
// when with_rc is set.
std::string FetchReply(bool with_rc, int urls) {
  return wire::Framed(wire::Reply(
      "FetchUrls", [=](wire::TBinaryProtocol& p) { wire::WriteResponse(p, with_rc, 0, urls); }));
}

// An item without priority spoils its whole batch.
std::string FetchReplyWithoutPriority() {
  return wire::Framed(wire::Reply(
      "FetchUrls", [](wire::TBinaryProtocol& p) { wire::WriteResponse(p, true, 0, 1, false); }));
}

// A reply refused for the sizes it declares is logged; other failures
// only drop the connection. Neither writes the feedback's "ClearClient".
TEST_F(PullTest, BadRepliesDropTheConnectionAndKeepQueuedItems) {
  struct Case {
    const char* name;
    std::string reply;
    bool refused;
  };
  const Case cases[] = {
      {"no rc", FetchReply(false, 2), false},
      {"no priority", FetchReplyWithoutPriority(), false},
      {"bad version", wire::Framed("\x80\x02\x00\x02" + std::string(36, '\x7f')), false},
      {"exception reply", wire::Framed(wire::Encode([](wire::TBinaryProtocol& p) {
         p.writeMessageBegin("FetchUrls", apache::thrift::protocol::T_EXCEPTION, 0);
         apache::thrift::TApplicationException("boom").write(&p);
         p.writeMessageEnd();
       })),
       false},
      {"dropped", "", false},
      {"list count 50,000,000", wire::FetchListReply(50000000, 0), true},
      {"more URLs than asked for", wire::FetchListReply(481, 481), true},
  };
  const std::string refused = "[search.download]dispatcher reply refused. server=[";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first connection registers, fetches two URLs and then gets the bad reply; the second
    // registers again and fetches one, so the queue goes 2, 2, 3.
    ScriptedFrameServer server({{wire::RegisterReply(), FetchReply(true, 2), c.reply},
                                {wire::RegisterReply(), FetchReply(true, 1)}});
    PullDataT pull;
    ASSERT_TRUE(pull.Init(Config(Addr(server.Port())).c_str()));
    pull.PullOnce();
    EXPECT_EQ(2u, Pending().size());
    pull.PullOnce();
    EXPECT_FALSE(pull.HasClient(1));
    EXPECT_EQ(2u, Pending().size());
    AfterBackOff();
    pull.PullOnce();  // the next connection works
    EXPECT_EQ(2, pull.CurrentId());
    EXPECT_EQ(3u, Pending().size());
    // Empties the queue so the next case starts with no pending items.
    Drain(g_PendingList);
    std::string log = Log();
    // Only the two cases refused for their declared sizes are expected to write the refusal line
    // naming this server.
    EXPECT_EQ(c.refused, log.find(refused + Addr(server.Port()) + "] error=[") != std::string::npos)
        << log;
    EXPECT_EQ(std::string::npos, log.find("ClearClient"));
  }
}

TEST_F(PullTest, FailedRegistrationLogsNothing) {
  // The first connection gets an empty reply to RegisterCrawler, so client 1 never exists; the
  // second connection registers as id 2 and fetches one URL.
  ScriptedFrameServer server({{""}, {wire::RegisterReply(), FetchReply(true, 1)}});
  PullDataT pull;
  ASSERT_TRUE(pull.Init(Config(Addr(server.Port())).c_str()));
  pull.PullOnce();
  EXPECT_FALSE(pull.HasClient(1));
  AfterBackOff();
  pull.PullOnce();
  EXPECT_EQ(2, pull.CurrentId());
  EXPECT_EQ(1u, Pending().size());
  EXPECT_EQ(std::string::npos, Log().find("ClearClient"));
}

// A port nobody listens at: connecting to it is refused.
int ClosedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

// Reads the refused FetchUrls counter from the Prometheus text, or returns -1 when that series is
// not in the page.
long RefusedCalls() {
  KPub::PromText page;
  KPub::WriteCounters(page);
  const std::string line =
      "crawler_dispatcher_calls_total{method=\"FetchUrls\",result=\"refused\"} ";
  const std::string text = page.Text();
  const size_t at = text.find(line);
  return at == std::string::npos ? -1 : atol(text.c_str() + at + line.size());
}

// A dispatcher nobody listens at is passed over with a back-off: each time
// it is, one WARN line names it and the reason, and the FetchUrls call that
// could not be made counts as refused.
TEST_F(PullTest, UnreachableDispatcherIsLoggedAndCountedPerSkip) {
  const int port = ClosedPort();
  PullDataT pull;
  ASSERT_TRUE(pull.Init(Config(Addr(port)).c_str()));
  const long before = RefusedCalls();
  pull.PullOnce();
  // This pass falls inside the back-off and writes no line. The third pass comes after it and
  // fails again, which makes two lines and two refused counts.
  pull.PullOnce();
  AfterBackOff();
  pull.PullOnce();
  const std::string line = "dispatcher unreachable. server=[" + Addr(port) + "] error=[";
  size_t lines = 0;
  const std::string log = Log();
  for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
  EXPECT_EQ(2u, lines) << "once per skip, not per pass:\n" << log;
  EXPECT_NE(std::string::npos, log.find("Connection refused]")) << log;
  EXPECT_EQ(before + 2, RefusedCalls());
}

// The largest batch the process can ask for (10 download threads: 480
// URLs) arrives whole, although it is over the framed transport's usual
// 16,384,000-byte cap.
TEST_F(PullTest, LargestBatchIsAccepted) {
  const int kMaxQuota = 480;
  // This is 480 URLs, each padded with 34 KiB: 480 × 34 × 1024 = 16,711,680 bytes of padding
  // alone, already past 16,384,000.
  std::string reply = wire::FetchListReply(kMaxQuota, kMaxQuota, std::string(34 * 1024, 'p'));
  ASSERT_GT(reply.size(), 16384000u);
  ScriptedFrameServer server({{wire::RegisterReply(), reply}});
  PullDataT pull;
  ASSERT_TRUE(pull.Init(Config(Addr(server.Port())).c_str()));
  pull.PullOnce();
  EXPECT_EQ(static_cast<size_t>(kMaxQuota), Pending().size());
  EXPECT_TRUE(pull.HasClient(1));
}

TEST_F(PullTest, InitFailures) {
  SimServer& sim = StartSim(SimOptions());
  struct Case {
    std::string config;
    bool ok;
    const char* logged;
  };
  // All cases share one log file that only grows, so each search also covers earlier cases' lines;
  // the first case's empty text always matches.
  const Case cases[] = {
      {Config(Addr(sim.Port())), true, ""},
      {Config(Addr(sim.Port()), "crawler_name=spider1\n", "noclus.ini"), false,
       "please set [crawler] crawler_clus in config file"},
      {Config(Addr(sim.Port()), "crawler_clus=clus\n", "noname.ini"), false,
       "please set [crawler] crawler_name in config file"},
      {m_dir.File("absent.ini"), false, "Dispatcher2ClientsWrapper Init Faild."},
  };
  for (const Case& c : cases) {
    PullDataT pull;
    EXPECT_EQ(c.ok, pull.Init(c.config.c_str())) << c.logged;
    EXPECT_NE(std::string::npos, Log().find(c.logged));
  }
  // At least one of the failing cases writes this.
  EXPECT_NE(std::string::npos, Log().find("GetParameter fail."));
}

TEST_F(PullTest, DispatcherTimeOutIsReadAndChecked) {
  struct Case {
    const char* line;  // in [ServerList]; empty: no such key
    bool ok;
    int ms;
  };
  // A missing key falls back to 10000 ms. Accepted values are whole numbers from 100 to 50000
  // inclusive, so both bounds pass, while 99, 50001, zero, a sign, a unit, letters and overflow
  // all fail.
  const Case cases[] = {
      {"", true, 10000},
      {"dispatcher_timeout_ms=2500", true, 2500},
      {"dispatcher_timeout_ms=100", true, 100},
      {"dispatcher_timeout_ms=50000", true, 50000},
      {"dispatcher_timeout_ms=99", false, 0},
      {"dispatcher_timeout_ms=50001", false, 0},
      {"dispatcher_timeout_ms=0", false, 0},
      {"dispatcher_timeout_ms=-5", false, 0},
      {"dispatcher_timeout_ms=10s", false, 0},
      {"dispatcher_timeout_ms=abc", false, 0},
      {"dispatcher_timeout_ms=99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string path = m_dir.File("t.ini");
    testsupport::WriteFile(path, std::string("[ServerList]\n") + c.line + "\n");
    // Starts at -1 so that a successful read which left ms untouched would show.
    int ms = -1;
    std::string error;
    EXPECT_EQ(c.ok, ReadDispatcherTimeout(path.c_str(), ms, error));
    if (c.ok) {
      EXPECT_EQ(c.ms, ms);
      continue;
    }
    // Only failing cases have a line, and the error quotes the raw text that follows the key.
    const std::string value = std::string(c.line).substr(strlen("dispatcher_timeout_ms="));
    EXPECT_EQ("bad [ServerList] dispatcher_timeout_ms in config file: \"" + value +
                  "\" is not a whole number from 100 to 50000",
              error);
  }
  // Start-up stops on a bad value, naming it.
  SimServer& sim = StartSim(SimOptions());
  PullDataT pull;
  const std::string config = Config(Addr(sim.Port()));
  testsupport::WriteFile(
      config, testsupport::ReadFile(config) + "[ServerList]\ndispatcher_timeout_ms=soon\n");
  EXPECT_FALSE(pull.Init(config.c_str()));
  EXPECT_NE(std::string::npos,
            Log().find("bad [ServerList] dispatcher_timeout_ms in config file: \"soon\""))
      << Log();
  PullDataT good;
  // The file now has two [ServerList] sections with the bad value first; Init succeeding with 1500
  // shows that the later value is the one read.
  testsupport::WriteFile(
      config, testsupport::ReadFile(config) + "[ServerList]\ndispatcher_timeout_ms=1500\n");
  EXPECT_TRUE(good.Init(config.c_str()));
  EXPECT_EQ(1500, good.DispatcherTimeoutMs());
}

// One of three dispatchers takes its calls and never answers: its call is
// given up after the time-out, it backs off (1 s, then 2 s), and meanwhile
// the other two are asked in turn, neither holding a double share.
TEST_F(PullTest, HungDispatcherHoldsUpNoOther) {
  std::vector<std::unique_ptr<SimServer>> sims;
  for (int i = 0; i < 2; ++i) {
    SimOptions opts;
    opts.urls = Urls(10);
    opts.loop = true;
    opts.max_batch = 10;
    sims.push_back(std::make_unique<SimServer>(opts, nullptr));
    std::string error;
    ASSERT_TRUE(sims.back()->Start(error)) << error;
  }
  // Takes no connection at all: the kernel completes them and nobody
  // answers, as with a stopped (SIGSTOP) or hung dispatcher.
  ScriptedFrameServer hung({});
  const std::string hungAddr = Addr(hung.Port());
  const std::string config =
      Config(Addr(sims[0]->Port()) + "," + hungAddr + "," + Addr(sims[1]->Port()));
  testsupport::WriteFile(
      config, testsupport::ReadFile(config) + "[ServerList]\ndispatcher_timeout_ms=2000\n");
  PullDataT pull;
  ASSERT_TRUE(pull.Init(config.c_str()));
  // Gives the number of FetchUrls calls that simulator i has served.
  auto fetches = [&](int i) { return sims[i]->Handler().Counters().fetches; };
  // 6.5 s: the hung one is asked at 0, times out at 2 s, is asked again at
  // 3 s, times out at 5 s and is skipped until 7 s.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(6500);
  double longest = 0;
  while (std::chrono::steady_clock::now() < end) {
    // Each pass is timed, because a pass that waited on the hung call would take up to the 2000 ms
    // time-out, well over the 1.5 s bound.
    longest = std::max(longest, SecondsOf([&] { pull.PullOnce(); }));
    Drain(g_PendingList);  // the download threads take everything at once
  }
  EXPECT_LT(longest, 1.5) << "a pass waited for the hung dispatcher's time-out";
  EXPECT_GT(fetches(0), 10);
  EXPECT_GT(fetches(1), 10);
  // Equal turns: shares, not counts, hold on a loaded machine (54,803
  // against 53,994 was seen).
  const double share = static_cast<double>(fetches(0)) / (fetches(0) + fetches(1));
  EXPECT_NEAR(0.5, share, 0.05) << fetches(0) << " " << fetches(1);
  const std::string log = Log();
  const std::string failed =
      "dispatcher call failed. server=[" + hungAddr + "] error=[no answer within 2000 ms]";
  // The back-off doubles from 1000 ms with each failure in a row; the 6.5 s window ends before a
  // third failure could log 4000 ms.
  EXPECT_NE(std::string::npos, log.find(failed + ", skipped for 1000 ms.")) << log;
  EXPECT_NE(std::string::npos, log.find(failed + ", skipped for 2000 ms.")) << log;
  EXPECT_EQ(std::string::npos, log.find(failed + ", skipped for 4000 ms.")) << log;
  for (auto& sim : sims) sim->Stop();
}

// A dispatcher slower than the reservation but within the time-out: its
// late batch is taken all the same.
TEST_F(PullTest, SlowAnswerWithinTheTimeOutIsTaken) {
  SimOptions opts;
  opts.urls = Urls(3);
  // Answers arrive after 700 ms: longer than one pass waits, but shorter than the 10000 ms default
  // time-out.
  opts.delay_ms = 700;
  SimServer& sim = StartSim(opts);
  PullDataT pull;
  ASSERT_TRUE(pull.Init(Config(Addr(sim.Port())).c_str()));
  pull.PullOnce();
  // The first pass returns with the call still open and nothing queued. The next pass collects the
  // answer rather than asking again, so the simulator counts one fetch.
  EXPECT_EQ(1u, pull.CallsOnTheirWay());
  EXPECT_EQ(0u, Pending().size());
  pull.PullOnce();  // waits for the answer
  EXPECT_EQ(0u, pull.CallsOnTheirWay());
  EXPECT_EQ(3u, Pending().size());
  EXPECT_EQ(1, sim.Handler().Counters().fetches);
}

// Without dns_type the registration carries an empty resolver kind.
TEST_F(PullTest, MissingDnsTypeIsSentEmpty) {
  SimOptions opts;
  opts.urls = Urls(1);
  SimServer& sim = StartSim(opts);
  PullDataT pull;
  ASSERT_TRUE(pull.Init(Config(Addr(sim.Port()), "crawler_clus=c\ncrawler_name=n\n").c_str()));
  pull.PullOnce();
  EXPECT_EQ(1u, sim.Log().Matching("\"dns_type\":\"\"").size());
}

}  // namespace
