// Discarding what a peer has already sent, on a local socket pair.
#include "sinan/exchange.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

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

}  // namespace
