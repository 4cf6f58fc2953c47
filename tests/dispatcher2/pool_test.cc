/*
 * Exercises the dispatcher server pool, Dispatcher2ClientsWrapper, against simulated servers on
 * loopback ports. It covers how Init reads [ServerList] server_addrs and the dictionary path, how
 * SelectAliveClient rotates over servers and skips refused or backing-off ones, how ReportFailure
 * and ReportSuccess set and end back-offs, and how connections are closed and reopened. The
 * fixture gives each test a temporary directory holding a small dictionary file and writes configs
 * there through Config or WriteConfig. Every SimServer started by StartSim stays alive until the
 * fixture is destroyed. Tests that check Init's result bits run through InFreshProcess, because
 * the dictionary is loaded only once per process.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <thrift/Thrift.h>
#include <thrift/protocol/TProtocolException.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>

#include "SimServer.h"
#include "dispatcher2/Dispatcher2ClientsWrapper.h"
#include "log_capture.h"
#include "process.h"
#include "required_key.h"
#include "scripted_frame_server.h"
#include "wire_bytes.h"

using dispatcher_sim::SimOptions;
using dispatcher_sim::SimServer;
using spider::Dispatcher2ClientsWrapper;

namespace {

constexpr int kConnectMs = 1000;
constexpr int kSendMs = 1000;
constexpr int kRecvMs = 5000;
constexpr int kMaxUrls = 48;

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX suffix in place, so the template must be a writable array rather
    // than a pointer to a string literal.
    char tmpl[] = "/tmp/pool_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    m_dir = tmpl;
    m_dict = m_dir + "/psl.dat";
    // A comment line and three rules; Config points [TldsDict] dict at this file so Init has a
    // dictionary it can load.
    std::ofstream(m_dict) << "// test rules\ncom\n*.ck\n!www.ck\n";
  }
  void TearDown() override {
    // The path is single-quoted for the shell; names made by mkdtemp from this template contain no
    // quotes.
    std::string cmd = "rm -rf '" + m_dir + "'";
    ASSERT_EQ(0, system(cmd.c_str()));
  }

  std::string WriteConfig(const std::string& text, const std::string& name = "crawler.ini") {
    std::string path = m_dir + "/" + name;
    // Binary mode writes the text byte for byte, so carriage returns in a config reach Init
    // exactly as the test wrote them.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  std::string Config(const std::string& servers) {
    // The servers string is pasted in verbatim, so empty pieces, spaces and malformed entries
    // reach the pool's parser unchanged.
    return WriteConfig("[ServerList]\nserver_addrs=" + servers + "\n[TldsDict]\ndict=" + m_dict +
                       "\n");
  }
  SimServer& StartSim() {
    // Held through unique_ptr so each server keeps its address while the vector grows; the
    // returned reference stays valid until m_sims is cleared.
    m_sims.push_back(std::make_unique<SimServer>(SimOptions(), nullptr));
    std::string error;
    // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions
    // returning void and this one returns a reference.
    EXPECT_TRUE(m_sims.back()->Start(error)) << error;
    return *m_sims.back();
  }
  static std::string Addr(int port) { return "127.0.0.1:" + std::to_string(port); }
  // A loopback port nobody listens on.
  int ClosedPort() {
    // The server is started only so the system picks a free port, then stopped at once, so the
    // returned port refuses connections when the pool tries it.
    SimServer sim(SimOptions(), nullptr);
    std::string error;
    EXPECT_TRUE(sim.Start(error)) << error;
    int port = sim.Port();
    sim.Stop();
    return port;
  }
  static std::vector<int> Rotation(Dispatcher2ClientsWrapper& pool, int n) {
    // Each turn is one SelectAliveClient call; its result is dropped and only the id it writes is
    // kept, which the tests below expect to be -1 when nothing could be handed out.
    std::vector<int> ids;
    for (int i = 0; i < n; ++i) {
      std::string addr;
      int id = 0;
      pool.SelectAliveClient(addr, id);
      ids.push_back(id);
    }
    return ids;
  }

  // The dictionary loads once per process, so the bits Init reports depend
  // on what earlier pools of the process loaded. A test that checks them
  // runs `body` in a fresh process of its own (gtest re-executes this
  // binary for it), whatever ran before.
  void InFreshProcess(const std::function<void()>& body) {
    // The style must be set before EXPECT_EXIT runs; with it the child re-runs this test from the
    // start, SetUp included, so it works in a temporary directory of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // HasFailure is read before cleanup so the exit code carries the body's EXPECTs, and 1 makes
    // ExitedWithCode(0) fail in the parent. Servers are cleared, TearDown is called by hand and
    // stdout is flushed because _exit runs no destructors, no fixture teardown and no stdio flush.
    EXPECT_EXIT(
        {
          body();
          const bool failed = HasFailure();
          m_sims.clear();
          TearDown();
          fflush(stdout);
          _exit(failed ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }

  std::string m_dir;
  std::string m_dict;
  // The process's complaints, as the crawler passes them in.
  StartupConfigReport m_report;
  std::vector<std::unique_ptr<SimServer>> m_sims;
};

// Config "A,,B,": the empty piece between the commas and the one after the trailing comma are
// skipped without taking an id, so A gets 0 and B gets 1, not 2.
TEST_F(PoolTest, EmptyPiecesTakeNoId) {
  SimServer& a = StartSim();
  SimServer& b = StartSim();
  Dispatcher2ClientsWrapper pool(kConnectMs, kSendMs, kRecvMs, kMaxUrls);
  ASSERT_EQ(spider::IRT_OK, pool.Init(Config(Addr(a.Port()) + ",," + Addr(b.Port()) + ",")));
  std::string addr;
  int id = -1;
  ASSERT_TRUE(pool.SelectAliveClient(addr, id));
  EXPECT_EQ(0, id);
  EXPECT_EQ(Addr(a.Port()), addr);
  ASSERT_TRUE(pool.SelectAliveClient(addr, id));
  EXPECT_EQ(1, id);
  EXPECT_EQ(Addr(b.Port()), addr);
  EXPECT_EQ((std::vector<int>{0, 1, 0}), Rotation(pool, 3));
}

// One bad entry, wherever it stands, leaves the pool without any server
// (a crawler that would fetch nothing and say nothing) and is named in one
// line; nothing is connected.
TEST_F(PoolTest, MalformedEntriesAreRejectedByName) {
  // A valid, reachable server stands first in every list, so the failure can come only from the
  // bad entry that follows it.
  SimServer& a = StartSim();
  const std::string good = Addr(a.Port());
  const std::string bad[] = {"!!!",          "localhost",      "127.0.0.1:99999",
                             "127.0.0.1:0",  "127.0.0.1:",     ":9090",
                             "127.0.0.1:9x", "127.0.0.1:-80",  " 127.0.0.1:9090",
                             "a b:9090",     "127.0.0.1:+-80", "127.0.0.1:9090:1"};
  testsupport::TempDir logs;
  for (const std::string& entry : bad) {
    // Each entry logs to its own file, named by the entry's index in bad, so the check below sees
    // exactly what one Init wrote; the pattern writes category, a bar, the message and a newline.
    testsupport::LogToFile(logs.File(std::to_string(&entry - bad)), "%c|%m%n");
    Dispatcher2ClientsWrapper pool(kConnectMs, kSendMs, kRecvMs, kMaxUrls);
    pool.ReportConfigTo(&m_report);
    // The good entry parses too, yet Init fails as a whole.
    EXPECT_EQ(spider::IRT_FAIL_FOR_SERVER, pool.Init(Config(good + "," + entry))) << entry;
    std::string addr;
    int id = 0;
    EXPECT_FALSE(pool.SelectAliveClient(addr, id)) << entry;
    EXPECT_EQ(-1, id);
    // Whole-file comparison: exactly one line, quoting the entry as written, leading space
    // included.
    EXPECT_EQ("search.download|bad [ServerList] server_addrs in config file: \"" + entry +
                  "\" is not host:port with a port from 1 to 65535, entries separated by \",\"\n",
              testsupport::ReadFile(logs.File(std::to_string(&entry - bad))));
  }
  EXPECT_EQ(0, a.Handler().Counters().fetches);
}

// A list of commas only is reported with the same "is not host:port" message as a malformed entry,
// while a config with no server_addrs key gets a separate line asking for it. Both pools log into
// one file, so the checks search it rather than compare it whole.
TEST_F(PoolTest, ListsWithoutAnyEntryAreRejected) {
  testsupport::TempDir logs;
  testsupport::LogToFile(logs.File("log"), "%c|%m%n");
  Dispatcher2ClientsWrapper commas(kConnectMs, kSendMs, kRecvMs, kMaxUrls);
  commas.ReportConfigTo(&m_report);
  EXPECT_EQ(spider::IRT_FAIL_FOR_SERVER, commas.Init(Config(",,")));
  Dispatcher2ClientsWrapper missing(kConnectMs, kSendMs, kRecvMs, kMaxUrls);
  missing.ReportConfigTo(&m_report);
  EXPECT_EQ(spider::IRT_FAIL_FOR_SERVER,
            missing.Init(WriteConfig("[TldsDict]\ndict=" + m_dict + "\n", "noservers.ini")));
  const std::string log = testsupport::ReadFile(logs.File("log"));
  EXPECT_NE(std::string::npos, log.find("server_addrs in config file: \",,\" is not")) << log;
  EXPECT_NE(std::string::npos,
            log.find("search.download|please set [ServerList] server_addrs in config file\n"))
      << log;
}

TEST_F(PoolTest, RotationVisitsEveryLiveServer) {
  SimServer& a = StartSim();
  SimServer& b = StartSim();
  SimServer& c = StartSim();
  Dispatcher2ClientsWrapper pool(kConnectMs, kSendMs, kRecvMs, kMaxUrls);
  ASSERT_EQ(0, pool.Init(Config(Addr(a.Port()) + "," + Addr(b.Port()) + "," + Addr(c.Port()))));
  EXPECT_EQ((std::vector<int>{0, 1, 2, 0, 1}), Rotation(pool, 5));
}

// The dead server's turns are shared by the live ones: the rotation moves
// past whichever server it hands out.
TEST_F(PoolTest, DeadServersShareIsSpreadOverTheLiveOnes) {
  SimServer& a = StartSim();
  SimServer& c = StartSim();
  Dispatcher2ClientsWrapper pool(kConnectMs, kSendMs, kRecvMs, kMaxUrls);
  // Id 1 gets a refusing port, so after 0 is handed out the turn passes over 1 to 2, giving 0, 2,
  // 0, 2.
  ASSERT_EQ(0, pool.Init(Config(Addr(a.Port()) + "," + Addr(ClosedPort()) + "," + Addr(c.Port()))));
  EXPECT_EQ((std::vector<int>{0, 2, 0, 2, 0, 2}), Rotation(pool, 6));
  SimServer& d = StartSim();
  Dispatcher2ClientsWrapper four(kConnectMs, kSendMs, kRecvMs, kMaxUrls);
  // Here the dead server is id 2; its turn goes to the server after it, 3, not back to 1, so 0, 1,
  // 3 repeats and no live server gets two turns in a row.
  ASSERT_EQ(0, four.Init(Config(Addr(a.Port()) + "," + Addr(c.Port()) + "," + Addr(ClosedPort()) +
                                "," + Addr(d.Port()))));
  EXPECT_EQ((std::vector<int>{0, 1, 3, 0, 1, 3}), Rotation(four, 6));
}

TEST_F(PoolTest, SkippedServersGiveTheirTurnToTheNext) {
  SimServer& a = StartSim();
  SimServer& b = StartSim();
  SimServer& c = StartSim();
  Dispatcher2ClientsWrapper pool(kConnectMs, kSendMs, kRecvMs, kMaxUrls);
  ASSERT_EQ(0, pool.Init(Config(Addr(a.Port()) + "," + Addr(b.Port()) + "," + Addr(c.Port()))));
  std::vector<int> ids;
  std::vector<std::string> seen;
  for (int i = 0; i < 4; ++i) {
    std::string addr;
    int id = -1;
    // The callback sees each candidate's id and address before it is handed out, and returning
    // true skips it. Skipping id 1 gives 0, 2, 0, 2, and the second address offered is b's, the
    // one skipped.
    pool.SelectAliveClient(addr, id, [&](int sid, const std::string& saddr) {
      seen.push_back(saddr);
      return sid == 1;
    });
    ids.push_back(id);
  }
  EXPECT_EQ((std::vector<int>{0, 2, 0, 2}), ids);
  EXPECT_EQ(Addr(b.Port()), seen.at(1));
  std::string addr;
  int id = 0;
  // A callback that skips every server leaves nothing to hand out: false and id -1.
  EXPECT_FALSE(pool.SelectAliveClient(addr, id, [](int, const std::string&) { return true; }));
  EXPECT_EQ(-1, id);
}

// Each failure doubles the back-off up to a minute; a success ends it.
TEST_F(PoolTest, FailedServerBacksOffLongerEachTime) {
  SimServer& a = StartSim();
  SimServer& b = StartSim();
  Dispatcher2ClientsWrapper pool(kConnectMs, kSendMs, kRecvMs, kMaxUrls);
  ASSERT_EQ(0, pool.Init(Config(Addr(a.Port()) + "," + Addr(b.Port()))));
  // ReportFailure returns the back-off in milliseconds, 1000 for a first failure; during it server
  // 0 gets no turn, so every turn goes to 1.
  EXPECT_EQ(1000, pool.ReportFailure(0));
  EXPECT_EQ((std::vector<int>{1, 1, 1}), Rotation(pool, 3));
  // 1.1 s is just past the 1000 ms back-off, after which 0 takes its turns again.
  usleep(1100000);
  EXPECT_EQ((std::vector<int>{0, 1, 0}), Rotation(pool, 3));
  std::vector<int> backoffs;
  // Being handed out again did not reset the count, so these are failures two to ten: 1000 doubled
  // each time gives 2000 up to 32000, then 64000 would pass the cap and 60000 is returned from
  // then on.
  for (int i = 0; i < 9; ++i) backoffs.push_back(pool.ReportFailure(0));
  EXPECT_EQ((std::vector<int>{2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000, 60000}),
            backoffs);
  // ReportSuccess lifts the back-off at once: 0 is selectable straight away, right after 1, whose
  // turn came next.
  pool.ReportSuccess(0);
  EXPECT_EQ((std::vector<int>{1, 0}), Rotation(pool, 2));
  // After the success the count starts over at 1000; an id outside the list returns 0.
  EXPECT_EQ(1000, pool.ReportFailure(0));
  EXPECT_EQ(0, pool.ReportFailure(7));  // ignored
  // A failure closes the connection; the next turn opens a new one.
  std::string addr;
  int id = -1;
  // Server 0 is backing off from the failure just reported, so the turn goes to 1, which is now
  // connected and has a socket.
  auto client = pool.SelectAliveClient(addr, id);
  ASSERT_TRUE(client);
  EXPECT_EQ(1, id);
  EXPECT_GE(pool.SocketFd(1), 0);
  pool.ReportFailure(1);
  // After its failure 1 has no socket; an unknown id also reports -1.
  EXPECT_EQ(-1, pool.SocketFd(1));
  EXPECT_EQ(-1, pool.SocketFd(5));
}

// A server that refuses connections is not tried again before its back-off
// ends.
TEST_F(PoolTest, RefusingServerIsSkippedForItsBackOff) {
  SimServer& a = StartSim();
  const int closed = ClosedPort();
  Dispatcher2ClientsWrapper pool(kConnectMs, kSendMs, kRecvMs, kMaxUrls);
  ASSERT_EQ(0, pool.Init(Config(Addr(closed) + "," + Addr(a.Port()))));
  // The refused connection to id 0 starts its back-off, so all four turns go to a.
  EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), Rotation(pool, 4));
  SimOptions opts;
  opts.port = closed;
  SimServer late(opts, nullptr);
  std::string error;
  ASSERT_TRUE(late.Start(error)) << error;
  // A server now listens on the refusing port, but the pool does not try it before the back-off
  // ends.
  EXPECT_EQ((std::vector<int>{1, 1}), Rotation(pool, 2)) << "still backing off";
  usleep(1100000);
  // After 1.1 s, past the 1000 ms first back-off, id 0 connects and rotation resumes with it.
  EXPECT_EQ((std::vector<int>{0, 1, 0}), Rotation(pool, 3));
}

TEST_F(PoolTest, NoReachableServerGivesNullAndMinusOne) {
  Dispatcher2ClientsWrapper pool(kConnectMs, kSendMs, kRecvMs, kMaxUrls);
  ASSERT_EQ(0, pool.Init(Config(Addr(ClosedPort()))));
  std::string addr;
  int id = 5;
  // The only server refuses: no client, and the id that came in as 5 is overwritten with -1.
  EXPECT_FALSE(pool.SelectAliveClient(addr, id));
  EXPECT_EQ(-1, id);
}

TEST_F(PoolTest, ServerStartedLaterIsPickedUpByRotation) {
  int port = ClosedPort();
  Dispatcher2ClientsWrapper pool(kConnectMs, kSendMs, kRecvMs, kMaxUrls);
  ASSERT_EQ(0, pool.Init(Config(Addr(port))));
  std::string addr;
  int id = 0;
  // This failure puts the port into back-off; the same pool is reused unchanged once a server
  // listens there.
  EXPECT_FALSE(pool.SelectAliveClient(addr, id));
  SimOptions opts;
  opts.port = port;
  SimServer late(opts, nullptr);
  std::string error;
  ASSERT_TRUE(late.Start(error)) << error;
  usleep(1100000);  // the refused connection's back-off
  auto client = pool.SelectAliveClient(addr, id);
  ASSERT_TRUE(client);
  spider::ProvideDataResponse resp;
  client->FetchUrls(resp, 1);
  // A real round trip with the late server, which answers that it has no URLs to give.
  EXPECT_EQ(spider::ProvideDataResponseReturnCode::RC_NO_DATA, resp.rc);
}

TEST_F(PoolTest, ClosedServerIsReopenedOnTheSameClient) {
  SimServer& a = StartSim();
  Dispatcher2ClientsWrapper pool(kConnectMs, kSendMs, kRecvMs, kMaxUrls);
  ASSERT_EQ(0, pool.Init(Config(Addr(a.Port()))));
  std::string addr;
  int id = 0;
  auto first = pool.SelectAliveClient(addr, id);
  ASSERT_TRUE(first);
  spider::ProvideDataResponse resp;
  first->FetchUrls(resp, 1);
  pool.CloseServer(first);
  // Waiting for the server's disconnect event keeps the next selection from racing the close.
  ASSERT_TRUE(a.Log().WaitFor("\"event\":\"disconnect\"", 1, 5000));
  auto again = pool.SelectAliveClient(addr, id);
  // The pool hands back the same client object, reconnected, not a new one.
  EXPECT_EQ(first, again);
  again->FetchUrls(resp, 1);

  pool.CloseServer(0);
  // Ids outside the list, 7 and -1, are ignored; only the close by id 0 drops a connection.
  pool.CloseServer(7);  // ignored
  pool.CloseServer(-1);
  ASSERT_TRUE(a.Log().WaitFor("\"event\":\"disconnect\"", 2, 5000));
  again = pool.SelectAliveClient(addr, id);
  ASSERT_TRUE(again);
  again->FetchUrls(resp, 1);
  // Three connections, the first and one reopen after each close, each with one fetch.
  EXPECT_EQ(3, a.Handler().Counters().connections);
  EXPECT_EQ(3, a.Handler().Counters().fetches);
}

// The rest of a rejected reply must not be read as the start of the next one
// once the connection is reopened.
TEST_F(PoolTest, ReopenedConnectionDoesNotReadLeftoversOfABadReply) {
  // A FetchUrls reply whose response lacks rc, with 16 extra bytes inside the same frame; a valid
  // reply with one item follows it.
  std::string bad = wire::Framed(
      wire::Reply("FetchUrls",
                  [](wire::TBinaryProtocol& p) { wire::WriteResponse(p, false, 0, 2); }) +
      std::string(16, '\x0b'));
  std::string good = wire::Framed(wire::Reply(
      "FetchUrls", [](wire::TBinaryProtocol& p) { wire::WriteResponse(p, true, 0, 1); }));
  ScriptedFrameServer server({{bad}, {good}});
  Dispatcher2ClientsWrapper pool(kConnectMs, kSendMs, kRecvMs, kMaxUrls);
  ASSERT_EQ(0, pool.Init(Config(Addr(server.Port()))));
  std::string addr;
  int id = 0;
  auto client = pool.SelectAliveClient(addr, id);
  ASSERT_TRUE(client);
  spider::ProvideDataResponse resp;
  // The missing rc makes the generated reader throw part way through the frame, leaving the rest
  // of it on the connection.
  EXPECT_THROW(client->FetchUrls(resp, 3), apache::thrift::protocol::TProtocolException);
  // Closing drops the connection together with the unread bytes, so the good reply has to arrive
  // whole on the new one.
  pool.CloseServer(client);
  client = pool.SelectAliveClient(addr, id);
  ASSERT_TRUE(client);
  client->FetchUrls(resp, 3);
  EXPECT_EQ(spider::ProvideDataResponseReturnCode::RC_DATA_OK, resp.rc);
  ASSERT_EQ(1u, resp.url_infos.size());
}

TEST_F(PoolTest, InitResultBits) {
  InFreshProcess([this] {
    SimServer& a = StartSim();
    Dispatcher2ClientsWrapper missing_file(kConnectMs, kSendMs, kRecvMs, kMaxUrls);
    // An absent config file and a config without the dictionary key both give only FAIL_FOR_OTHER,
    // the second even though its server entry is valid.
    EXPECT_EQ(spider::IRT_FAIL_FOR_OTHER, missing_file.Init(m_dir + "/absent.ini"));
    Dispatcher2ClientsWrapper no_dict_key(kConnectMs, kSendMs, kRecvMs, kMaxUrls);
    EXPECT_EQ(spider::IRT_FAIL_FOR_OTHER,
              no_dict_key.Init(WriteConfig("[ServerList]\nserver_addrs=" + Addr(a.Port()) + "\n",
                                           "nodict.ini")));
    Dispatcher2ClientsWrapper bad_dict(kConnectMs, kSendMs, kRecvMs, kMaxUrls);
    // An unloadable dictionary and an absent server list are reported together, the two bits ORed.
    EXPECT_EQ(spider::IRT_FAIL_FOR_DOMAIN_DICT | spider::IRT_FAIL_FOR_SERVER,
              bad_dict.Init(WriteConfig("[TldsDict]\ndict=" + m_dir + "/absent.dat\n", "bad.ini")));
    // The dictionary loads once per process; later pools only read servers.
    Dispatcher2ClientsWrapper good(kConnectMs, kSendMs, kRecvMs, kMaxUrls);
    EXPECT_EQ(spider::IRT_OK, good.Init(Config(Addr(a.Port()))));
    Dispatcher2ClientsWrapper no_servers(kConnectMs, kSendMs, kRecvMs, kMaxUrls);
    // dict names an absent file, yet only the server bit is set, since the dictionary loaded for
    // good is not loaded again.
    EXPECT_EQ(spider::IRT_FAIL_FOR_SERVER,
              no_servers.Init(WriteConfig("[TldsDict]\ndict=/absent\n", "noservers.ini")));
  });
}

TEST_F(PoolTest, DictPathExpandsConfigParentDir) {
  ASSERT_EQ(0, system(("mkdir -p '" + m_dir + "/config' '" + m_dir + "/dict'").c_str()));
  std::ofstream(m_dir + "/dict/psl.dat") << "com\n";
  SimServer& a = StartSim();
  Dispatcher2ClientsWrapper pool(kConnectMs, kSendMs, kRecvMs, kMaxUrls);
  // The config sits in m_dir/config and the only dictionary in m_dir/dict, so for the dict line to
  // name that file ${config_parent_dir} must stand for m_dir; the trailing # comment is no part of
  // the path.
  std::string config = WriteConfig(
      "[TldsDict]\ndict=${config_parent_dir}/dict/psl.dat # comment\n"
      "[ServerList]\nserver_addrs=" +
          Addr(a.Port()) + "\n",
      "config/crawler.ini");
  EXPECT_EQ(spider::IRT_OK, pool.Init(config));
}

// CRLF line ends read as LF ones, as the main reader reads them: the
// entry's port is a number and the dictionary path loads.
TEST_F(PoolTest, CarriageReturnLineEndsReadAsLineFeeds) {
  // A fresh process, so this config's dictionary path is actually read; with the CR kept, the port
  // would end in a carriage return and the dictionary path would name no file.
  InFreshProcess([this] {
    SimServer& a = StartSim();
    Dispatcher2ClientsWrapper pool(kConnectMs, kSendMs, kRecvMs, kMaxUrls);
    std::string config = WriteConfig("[ServerList]\r\nserver_addrs=" + Addr(a.Port()) +
                                     "\r\n[TldsDict]\r\ndict=" + m_dict + "\r\n");
    EXPECT_EQ(spider::IRT_OK, pool.Init(config));
    std::string addr;
    int id = -1;
    EXPECT_TRUE(pool.SelectAliveClient(addr, id));
    EXPECT_EQ(Addr(a.Port()), addr);
  });
}

}  // namespace
