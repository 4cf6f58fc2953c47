// The framed exchange on a local socket pair: what a peer has already sent
// is discarded, and an exchange ends by its deadline whatever the peer does.
#include "sinan/exchange.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

typedef std::chrono::steady_clock Clock;

TEST(DrainWaiting, DiscardsWhatIsWaitingAndTellsAClosedPeer) {
  struct Case {
    const char* name;
    std::string waiting;
    bool peerCloses;
    bool open;
  } cases[] = {
      {"nothing_waiting", "", false, true},
      {"two_frames_waiting", SINAN::FrameOf("stray") + SINAN::FrameOf(std::string(9000, 'x')),
       false, true},
      {"peer_closed", "", true, false},
      {"frame_then_close", SINAN::FrameOf("last"), true, false},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds)) << c.name;
    ASSERT_EQ(static_cast<ssize_t>(c.waiting.size()),
              write(fds[1], c.waiting.data(), c.waiting.size()))
        << c.name;
    if (c.peerCloses) close(fds[1]);
    EXPECT_EQ(c.open, SINAN::DrainWaiting(fds[0])) << c.name;
    if (!c.peerCloses) {
      const std::string next = SINAN::FrameOf("reply");
      ASSERT_EQ(static_cast<ssize_t>(next.size()), write(fds[1], next.data(), next.size()));
      std::string body;
      EXPECT_TRUE(SINAN::ReadFrame(fds[0], body)) << c.name;
      EXPECT_EQ("reply", body) << c.name;
      close(fds[1]);
    }
    close(fds[0]);
  }
}

// The peer reads the request, then sends `reply` `gapMs` apart byte by
// byte (0: in one write), or nothing at all; the deadline is 1 second. A
// trickled 60-byte reply would take 6 seconds: receiving each byte in time
// must not keep the exchange going past its deadline.
TEST(ExchangeFrames, EndsByTheDeadlineWhateverThePeerSends) {
  const std::string reply = SINAN::FrameOf(std::string(56, 'r'));
  struct Case {
    const char* name;
    bool answers;
    int gapMs;
    bool ok;
  } cases[] = {
      {"whole_reply_at_once", true, 0, true},
      {"silent_peer", false, 0, false},
      {"one_byte_every_100_ms", true, 100, false},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds)) << c.name;
    std::thread peer([&] {
      std::string request;
      if (!SINAN::ReadFrame(fds[1], request) || !c.answers) return;
      if (c.gapMs == 0) {
        send(fds[1], reply.data(), reply.size(), MSG_NOSIGNAL);
        return;
      }
      for (char byte : reply) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.gapMs));
        if (send(fds[1], &byte, 1, MSG_NOSIGNAL) != 1) return;
      }
    });
    SINAN::ProtoPack pack;
    std::string got;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(c.ok, SINAN::ExchangeFrames(fds[0], pack, "question", got, SINAN::Deadline(1)))
        << c.name;
    // Generous: a loaded machine may be late to wake, never 3 s late.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(4)) << c.name;
    if (c.ok) {
      EXPECT_EQ(std::string(56, 'r'), got) << c.name;
    }
    shutdown(fds[0], SHUT_RDWR);
    peer.join();
    close(fds[0]);
    close(fds[1]);
  }
}

}  // namespace
