// The DNS cache service client against the simulator and a raw framed peer.
#include "sinan/hisinan.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sinan/ip.pb.h"
#include "test_support.h"

using SINAN::hisinan;

namespace {

// One record per line: a host and then its answer; StatusAndAddressTextOfEachRecord below pins
// what each line becomes: two addresses joined by a tab, an address with IP_EXPIRED, an empty
// IP_NONE, and the text "0" with IP_OK.
const char kHosts[] =
    "two.test 93.184.216.34 93.184.216.35\n"
    "old.test 198.51.100.7 expired\n"
    "gone.test none\n"
    "dead.test 0\n";

// SetUp starts the simulator from kHosts plus m_extra. Derived fixtures fill m_extra in their
// constructors, which run before SetUp, so their flags reach the simulator.
class HisinanTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_sim.Start(m_dir, kHosts, m_extra)); }
  crawler_test::TempDir m_dir;
  crawler_test::SinanSim m_sim;
  // Extra simulator arguments, empty for the plain fixture.
  std::vector<std::string> m_extra;
};

// A client whose Init failed still answers GetIP, with SINAN_ERR rather than one of the IP
// statuses.
TEST(HisinanInit, RefusesEmptyServerOrPortZero) {
  hisinan client(SINAN::SINAN_SID_R);
  EXPECT_FALSE(client.Init("", 53, 10));
  EXPECT_FALSE(client.Init("127.0.0.1", 0, 10));
  char buf[64];
  EXPECT_EQ(SINAN::SINAN_ERR, client.GetIP("two.test", buf, sizeof(buf)));
}

TEST_F(HisinanTest, StatusAndAddressTextOfEachRecord) {
  struct Case {
    const char* host;
    SINAN::IP_STATUS status;
    const char* text;
  } cases[] = {
      {"two.test", SINAN::IP_OK, "93.184.216.34\t93.184.216.35"},
      {"old.test", SINAN::IP_EXPIRED, "198.51.100.7"},
      {"gone.test", SINAN::IP_NONE, ""},
      {"unknown.test", SINAN::IP_NONE, ""},
      {"dead.test", SINAN::IP_OK, "0"},
  };
  hisinan client(SINAN::SINAN_SID_R);
  ASSERT_TRUE(client.Init("127.0.0.1", m_sim.port(), 10));
  for (const Case& c : cases) {
    char buf[1024];
    // Filling the buffer with 'x' first means EXPECT_STREQ only passes if GetIP wrote a
    // terminating NUL, including the empty text of the IP_NONE cases.
    memset(buf, 'x', sizeof(buf));
    // unknown.test is not in kHosts, yet it gets the same IP_NONE and empty text as the explicit
    // "none" record.
    EXPECT_EQ(c.status, client.GetIP(c.host, buf, sizeof(buf))) << c.host;
    EXPECT_STREQ(c.text, buf) << c.host;
  }
}

TEST_F(HisinanTest, AddressTextIsCutToBufferSize) {
  hisinan client(SINAN::SINAN_SID_R);
  // A host name works as the server as well as a dotted address.
  ASSERT_TRUE(client.Init("localhost", m_sim.port(), 10));
  char buf[12];
  memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(SINAN::IP_OK, client.GetIP("two.test", buf, 8));
  EXPECT_STREQ("93.184.", buf);
  EXPECT_EQ('x', buf[8]);
}

class HisinanClosingTest : public HisinanTest {
 protected:
  // The simulator closes the connection after one request. The next look-up fails, and the one
  // after that succeeds on a new connection.
  HisinanClosingTest() { m_extra = {"--close-after", "1"}; }
};

TEST_F(HisinanClosingTest, FailsOnceAfterPeerClosesThenReconnects) {
  hisinan client(SINAN::SINAN_SID_R);
  ASSERT_TRUE(client.Init("127.0.0.1", m_sim.port(), 10));
  char buf[64];
  EXPECT_EQ(SINAN::IP_OK, client.GetIP("two.test", buf, sizeof(buf)));
  EXPECT_EQ(SINAN::SINAN_ERR, client.GetIP("two.test", buf, sizeof(buf)));
  EXPECT_EQ(SINAN::IP_EXPIRED, client.GetIP("old.test", buf, sizeof(buf)));
  EXPECT_STREQ("198.51.100.7", buf);
  // The second call fails without being retried: the simulator counted two.test only once.
  EXPECT_EQ(1, m_sim.Asked("two.test"));
}

class HisinanZeroReplyTest : public HisinanTest {
 protected:
  HisinanZeroReplyTest() { m_extra = {"--zero-length-reply"}; }
};

// An empty body parses as a message without items: nothing to answer with.
TEST_F(HisinanZeroReplyTest, ReplyWithoutItemIsAnError) {
  hisinan client(SINAN::SINAN_SID_R);
  ASSERT_TRUE(client.Init("127.0.0.1", m_sim.port(), 10));
  char buf[64];
  EXPECT_EQ(SINAN::SINAN_ERR, client.GetIP("two.test", buf, sizeof(buf)));
  // One question only: the empty reply is not retried.
  EXPECT_EQ(1, m_sim.Asked("two.test"));
}

class HisinanSilentTest : public HisinanTest {
 protected:
  HisinanSilentTest() { m_extra = {"--no-handshake-reply"}; }
};

TEST_F(HisinanSilentTest, UnansweredHandshakeFailsInit) {
  hisinan client(SINAN::SINAN_SID_R);
  // The third Init argument is the deadline in seconds. Init waits for the handshake answer and
  // gives up after 1 second when none comes.
  EXPECT_FALSE(client.Init("127.0.0.1", m_sim.port(), 1));
}

class HisinanTricklingTest : public HisinanTest {
 protected:
  HisinanTricklingTest() { m_extra = {"--trickle-ms", "300"}; }
};

// Replies come one byte every 300 ms, about 15 s for a reply: each look-up
// fails by its own 2-second deadline, the one queued behind the first for
// the service lock included, instead of receiving byte after byte.
TEST_F(HisinanTricklingTest, LookUpsEndByTheirDeadlineAndDoNotQueueBehindEachOther) {
  constexpr int kClients = 2;
  // Each client has its own connection to the same simulator, so the two look-ups run at once.
  std::vector<std::unique_ptr<hisinan>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back(new hisinan(SINAN::SINAN_SID_R));
    ASSERT_TRUE(clients.back()->Init("127.0.0.1", m_sim.port(), 2));
  }
  SINAN::IP_STATUS status[kClients];
  double seconds[kClients];
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    // i is captured by value because the loop variable changes. Each thread writes only its own
    // slot of status and seconds, and those are read after every join.
    threads.emplace_back([&, i] {
      char buf[64];
      const auto start = std::chrono::steady_clock::now();
      status[i] = clients[i]->GetIP("two.test", buf, sizeof(buf));
      seconds[i] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(SINAN::SINAN_ERR, status[i]) << i;
    // Generous against a loaded machine; a reply takes 15 s.
    EXPECT_LT(seconds[i], 7.0) << i;
  }
}

// A one-connection peer that records the frames it receives and answers
// each with the next scripted reply (raw bytes, header included).
class RawPeer {
 public:
  // BindLoopback fills m_port. The listening socket exists before Serve starts, so a client may
  // connect before accept is reached.
  explicit RawPeer(std::vector<std::string> replies) : m_replies(std::move(replies)) {
    m_fd = crawler_test::BindLoopback(SOCK_STREAM, m_port);
    listen(m_fd, 1);
    m_thread = std::thread(&RawPeer::Serve, this);
  }
  // Joins before closing m_fd because Serve uses it; ClientClosed may already have joined, hence
  // the joinable check.
  ~RawPeer() {
    if (m_thread.joinable()) m_thread.join();
    close(m_fd);
  }
  int port() const { return m_port; }
  // Each frame as received, 4-byte length header included.
  const std::vector<std::string>& received() const { return m_received; }
  // Waits (bounded) for the peer to finish; true when the client closed
  // the connection after the scripted replies.
  bool ClientClosed() {
    // Bounded because every wait in Serve ends after at most 5 seconds.
    m_thread.join();
    return m_clientClosed;
  }

 private:
  // Loops because recv may return fewer bytes than asked. Each wait is 5 seconds at most; it
  // returns false on time-out, error or end of stream.
  bool ReadExactly(int fd, char* p, size_t n) {
    for (size_t done = 0; done < n;) {
      pollfd pfd = {fd, POLLIN, 0};
      if (poll(&pfd, 1, 5000) != 1) return false;
      ssize_t got = recv(fd, p + done, n - done, 0);
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }
  void Serve() {
    pollfd pfd = {m_fd, POLLIN, 0};
    // No connection within 5 seconds leaves received() empty and m_clientClosed false.
    if (poll(&pfd, 1, 5000) != 1) return;
    int fd = accept(m_fd, nullptr, nullptr);
    for (const std::string& reply : m_replies) {
      uint32_t len;
      // The length is the raw 4 bytes in this machine's byte order, the same way Frame writes it.
      // A length over 4096 stops serving instead of allocating.
      if (!ReadExactly(fd, reinterpret_cast<char*>(&len), 4) || len > 4096) break;
      std::string body(len, '\0');
      if (!ReadExactly(fd, &body[0], len)) break;
      m_received.push_back(std::string(reinterpret_cast<char*>(&len), 4) + body);
      // MSG_NOSIGNAL turns a send to a closed client into an error instead of a SIGPIPE that would
      // end the test process.
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    char byte;
    pollfd end = {fd, POLLIN, 0};
    // Closing with unread bytes makes a reset rather than an end of stream.
    m_clientClosed = poll(&end, 1, 5000) == 1 && recv(fd, &byte, 1, 0) <= 0;
    close(fd);
  }

  std::vector<std::string> m_replies;
  std::vector<std::string> m_received;
  bool m_clientClosed = false;
  int m_fd;
  int m_port;
  std::thread m_thread;
};

// A 4-byte native-order length, then the body: "ok" becomes "\x02\0\0\0ok" on a little-endian
// machine, the order the "\x05\0\0\0check" expectation below assumes.
std::string Frame(const std::string& body) {
  uint32_t len = static_cast<uint32_t>(body.size());
  return std::string(reinterpret_cast<char*>(&len), 4) + body;
}

TEST(HisinanWire, HandshakeTextAndRequestFrame) {
  IpMessage reply;
  IpMessage_Item* item = reply.add_item();
  item->set_host("a.test");
  item->set_ip("192.0.2.1");
  std::string body;
  reply.SerializeToString(&body);
  char buf[64];
  {
    // The scripted replies answer, in order, the handshake frame and the one request.
    RawPeer peer({Frame("ok"), Frame(body)});
    hisinan client(SINAN::SINAN_SID_C);
    ASSERT_TRUE(client.Init("127.0.0.1", peer.port(), 10));
    EXPECT_EQ(SINAN::IP_OK, client.GetIP("a.test", buf, sizeof(buf)));
    client.Free();
    ASSERT_EQ(2u, peer.received().size());
    // The handshake frame the client sends is the 5-byte text "check".
    EXPECT_EQ(std::string("\x05\0\0\0check", 9), peer.received()[0]);
    IpMessage request;
    ASSERT_TRUE(request.ParseFromString(peer.received()[1].substr(4)));
    ASSERT_EQ(1, request.item_size());
    EXPECT_EQ("a.test", request.item(0).host());
    // The request item carries only the host; every other field stays unset.
    EXPECT_FALSE(request.item(0).has_postfix());
    EXPECT_FALSE(request.item(0).has_ip());
    EXPECT_FALSE(request.item(0).has_type());
  }
  // Checked after the scope ends, when the peer's thread has been joined, so buf holds what GetIP
  // wrote.
  EXPECT_STREQ("192.0.2.1", buf);
}

// A length field announcing gigabytes must not be waited for or allocated.
TEST(HisinanWire, OversizedReplyLengthIsAnError) {
  RawPeer peer({Frame("ok"), std::string("\xff\xff\xff\xff", 4) + "junk"});
  hisinan client(SINAN::SINAN_SID_R);
  ASSERT_TRUE(client.Init("127.0.0.1", peer.port(), 10));
  char buf[64];
  EXPECT_EQ(SINAN::SINAN_ERR, client.GetIP("a.test", buf, sizeof(buf)));
}

// A framed IpMessage with one item. A null host leaves the host unset, and
// SerializePartialToString serialises without the initialisation check SerializeToString makes, so
// that case can still be built.
std::string Reply(const char* host, const char* ip) {
  IpMessage reply;
  IpMessage_Item* item = reply.add_item();
  if (host != nullptr) item->set_host(host);
  item->set_ip(ip);
  std::string body;
  reply.SerializePartialToString(&body);
  return Frame(body);
}

// Replies that do not answer the host asked are errors that close the
// connection, so a stray frame cannot shift the later answers; none of
// them makes protobuf print to standard error.
TEST(HisinanWire, ReplyNotAboutTheHostAskedClosesTheConnection) {
  struct Case {
    const char* name;
    std::string replies;
  } cases[] = {
      {"reply for another host", Reply("b.test", "192.0.2.2")},
      {"extra frame before the answer",
       Reply("b.test", "192.0.2.2") + Reply("a.test", "192.0.2.1")},
      {"item without its host", Reply(nullptr, "192.0.2.1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawPeer peer({Frame("ok"), c.replies});
    hisinan client(SINAN::SINAN_SID_R);
    ASSERT_TRUE(client.Init("127.0.0.1", peer.port(), 10));
    char buf[64] = "";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(SINAN::SINAN_ERR, client.GetIP("a.test", buf, sizeof(buf)));
    EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
    // True when the client closed its end after the unwanted reply, instead of leaving it open for
    // the next call.
    EXPECT_TRUE(peer.ClientClosed());
  }
}

}  // namespace
