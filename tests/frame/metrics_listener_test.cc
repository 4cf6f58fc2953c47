// The metrics listener over real loopback connections: which requests get
// the page, how it holds up against clients that send too much, too
// slowly, or nothing, and that it stops at once when told. Also the
// listening addresses an operator may write.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ListenAddress.h"
#include "MetricsT.h"
#include "http_exchange.h"
#include "kpub/klog.h"
#include "kpub/kprom.h"
#include "log_capture.h"
#include "process.h"

namespace {

using testsupport::HttpBody;
using testsupport::HttpExchange;
using testsupport::HttpHeader;
using testsupport::HttpStatus;

constexpr int kAnswerMs = 5000;

TEST(ListenAddress, NumericAddressesAndPortsOnly) {
  const struct {
    const char* text;
    const char* bound;  // null: rejected
  } cases[] = {
      {"127.0.0.1:9464", "127.0.0.1:9464"},
      {"0.0.0.0:0", "0.0.0.0:0"},
      {"[::1]:80", "[::1]:80"},
      {"[::]:65535", "[::]:65535"},
      {"localhost:9464", nullptr},
      {"127.0.0.1", nullptr},
      {"127.0.0.1:", nullptr},
      {"127.0.0.1:65536", nullptr},
      {"127.0.0.1:-1", nullptr},
      {"127.0.0.1: 80", nullptr},
      {"127.0.0.1:80 ", nullptr},
      {"127.1:80", nullptr},
      {"::1:80", nullptr},
      {"[::1:80", nullptr},
      {"[127.0.0.1]:80", nullptr},
      {":9464", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    ListenAddress address;
    const bool parsed = ParseListenAddress(c.text, address);
    EXPECT_EQ(c.bound != nullptr, parsed) << c.text;
    if (parsed && c.bound != nullptr) {
      EXPECT_EQ(c.bound, ListenAddressText(reinterpret_cast<const sockaddr*>(&address.addr)));
    }
  }
}

class MetricsListener : public ::testing::Test {
 protected:
  void SetUp() override {
    Start([this] {
      ++made_;
      return page_;
    });
  }

  void Start(MetricsT::Page page) {
    listener_.reset(new MetricsT(std::move(page)));
    ListenAddress address;
    ASSERT_TRUE(ParseListenAddress("127.0.0.1:0", address));
    std::string error;
    ASSERT_TRUE(listener_->Init(address, error)) << error;
    const std::string bound = listener_->Address();
    port_ = atoi(bound.c_str() + bound.rfind(':') + 1);
    ASSERT_GT(port_, 0) << bound;
    listener_->start();
  }

  void TearDown() override {
    if (listener_ != nullptr) {
      EXPECT_TRUE(Stop(2));
    }
  }

  bool Stop(int seconds) {
    timespec before;
    clock_gettime(CLOCK_MONOTONIC, &before);
    before.tv_sec += seconds;
    return listener_->ThreadExit(&before);
  }

  // A connection that sends nothing; closed by the caller.
  int Silent() const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    Connect(fd);
    return fd;
  }

  void Connect(int fd) const {
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
  }

  std::string page_ = "# HELP x_total X.\n# TYPE x_total counter\nx_total 1\n";
  std::atomic<int> made_{0};
  std::unique_ptr<MetricsT> listener_;
  int port_ = 0;
};

TEST_F(MetricsListener, OnlyGetMetricsGetsThePage) {
  const std::string oversize =
      "GET /metrics HTTP/1.1\r\nX: " + std::string(MetricsT::kMaxRequestHead, 'a') + "\r\n\r\n";
  const struct {
    std::string request;
    int status;
  } cases[] = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n\r\n", 200},
      {"GET /metrics?name[]=x HTTP/1.0\r\n\r\n", 200},
      {"GET /metrics HTTP/1.1\n\n", 200},
      {"GET /metrics HTTP/1.1\r\n\n", 200},
      {"GET /metrics HTTP/1.1\nHost: x\n\r\n", 200},
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n\n", 200},
      {"GET / HTTP/1.1\r\n\r\n", 404},
      {"GET /metricsx HTTP/1.1\r\n\r\n", 404},
      {"GET /other/metrics HTTP/1.1\r\n\r\n", 404},
      {"HEAD /metrics HTTP/1.1\r\n\r\n", 404},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", 404},
      {"get /metrics HTTP/1.1\r\n\r\n", 404},
      {"GET /metrics\r\n\r\n", 400},
      {"GET  /metrics HTTP/1.1\r\n\r\n", 400},
      {"\r\n\r\n", 400},
      {oversize, 400},
  };
  for (const auto& c : cases) {
    const int before = made_;
    const std::string response = HttpExchange(port_, c.request, kAnswerMs);
    const std::string line = c.request.substr(0, c.request.find('\n'));
    EXPECT_EQ(c.status, HttpStatus(response)) << line << "\n" << response;
    EXPECT_EQ("close", HttpHeader(response, "Connection")) << line;
    const std::string body = HttpBody(response);
    EXPECT_EQ(std::to_string(body.size()), HttpHeader(response, "Content-Length")) << line;
    if (c.status == 200) {
      EXPECT_EQ(KPub::kPromContentType, HttpHeader(response, "Content-Type"));
      EXPECT_EQ(page_, body);
      EXPECT_EQ(before + 1, made_.load());
    } else {
      EXPECT_EQ(before, made_.load()) << "no page made for " << line;
    }
  }
}

TEST_F(MetricsListener, RequestsInSmallPiecesAndLargePagesToHalfClosedClients) {
  EXPECT_EQ(200, HttpStatus(HttpExchange(port_, "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n",
                                         kAnswerMs, 1)));
  // More than the socket buffers hold, so the answer goes out in parts
  // after the client has already shut its side.
  page_ = std::string(8 << 20, 'm') + "\n";
  const std::string response =
      HttpExchange(port_, "GET /metrics HTTP/1.1\r\n\r\n", kAnswerMs, 0, true);
  EXPECT_EQ(200, HttpStatus(response));
  EXPECT_EQ(page_.size(), HttpBody(response).size());
}

TEST_F(MetricsListener, SilentClientsNeitherBlockOthersNorStayForever) {
  std::vector<int> silent;
  for (int i = 0; i < MetricsT::kMaxConnections - 1; ++i) silent.push_back(Silent());
  EXPECT_EQ(200, HttpStatus(HttpExchange(port_, "GET /metrics HTTP/1.1\r\n\r\n", kAnswerMs)));
  silent.push_back(Silent());
  // All places taken: a further connection is closed without an answer.
  EXPECT_EQ("", HttpExchange(port_, "GET /metrics HTTP/1.1\r\n\r\n", kAnswerMs));
  char byte;
  timeval wait = {MetricsT::kConnectionMillis / 1000 + 3, 0};
  setsockopt(silent[0], SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  EXPECT_EQ(0, recv(silent[0], &byte, 1, 0)) << "an idle connection is dropped in time";
  EXPECT_EQ(200, HttpStatus(HttpExchange(port_, "GET /metrics HTTP/1.1\r\n\r\n", kAnswerMs)));
  for (int fd : silent) close(fd);
}

// With the process out of descriptors the waiting connection cannot be
// taken; the listener says so once and looks again after a pause instead
// of being woken for it over and over, and answers it once there is room.
TEST_F(MetricsListener, OutOfDescriptorsPausesAcceptingAndSaysSoOnce) {
  testsupport::TempDir dir;
  const std::string log = dir.File("log");
  testsupport::LogToFile(log, "%p|%m%n");
  // The undefined-behaviour sanitizer checks each logger call's object type
  // and needs a descriptor to do so the first time; one call made while
  // there are some lets the listener's call go through without.
  KLOG("metrics.test", KPub::INFO, "descriptors about to run out");
  rlimit saved;
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  // The client connects only once the descriptors ran out, so the
  // listener cannot have taken it in while there was still room.
  const int client = socket(AF_INET, SOCK_STREAM, 0);
  std::vector<int> held;
  rlimit low = saved;
  low.rlim_cur = 256;
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &low));
  for (int fd = dup(client); fd >= 0; fd = dup(client)) held.push_back(fd);
  Connect(client);
  rusage before, after;
  getrusage(RUSAGE_SELF, &before);
  const std::string request = "GET /metrics HTTP/1.1\r\n\r\n";
  ASSERT_EQ(6, send(client, request.data(), 6, 0));
  // Long enough for a spinning listener to burn most of it.
  sleep(1);
  getrusage(RUSAGE_SELF, &after);
  const double cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec) +
                     (after.ru_stime.tv_sec - before.ru_stime.tv_sec) +
                     (after.ru_utime.tv_usec - before.ru_utime.tv_usec) / 1e6 +
                     (after.ru_stime.tv_usec - before.ru_stime.tv_usec) / 1e6;
  for (int fd : held) close(fd);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
  EXPECT_LT(cpu, 0.3) << "CPU seconds while accepting was impossible";
  const std::string rest = request.substr(6);
  ASSERT_EQ(static_cast<ssize_t>(rest.size()), send(client, rest.data(), rest.size(), 0));
  std::string answer;
  char buf[4096];
  timeval wait = {kAnswerMs / 1000, 0};
  setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  for (ssize_t n; (n = recv(client, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
  close(client);
  EXPECT_EQ(200, HttpStatus(answer)) << "answered once descriptors were free";
  const std::string text = testsupport::ReadFile(log);
  size_t lines = 0;
  for (size_t at = text.find("metrics listener out of descriptors"); at != std::string::npos;
       at = text.find("metrics listener out of descriptors", at + 1)) {
    ++lines;
  }
  EXPECT_EQ(1u, lines) << text;
}

TEST_F(MetricsListener, StopsAtOnceWithClientsConnected) {
  const int idle = Silent();
  const int partial = Silent();
  ASSERT_EQ(5, send(partial, "GET /", 5, 0));
  // Answered after the two were taken in: they connected first.
  EXPECT_EQ(200, HttpStatus(HttpExchange(port_, "GET /metrics HTTP/1.1\r\n\r\n", kAnswerMs)));
  EXPECT_TRUE(Stop(1));
  listener_.reset();
  char byte;
  timeval wait = {2, 0};
  setsockopt(idle, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  EXPECT_EQ(0, recv(idle, &byte, 1, 0)) << "connections close with the listener";
  close(idle);
  close(partial);
}

}  // namespace
