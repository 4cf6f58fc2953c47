// The window of frames a connection sent but cannot yet know read: which
// frames leave it for a given count of bytes the peer has not taken, and
// when it asks the system at all.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <string>

#include "klog/ReplayWindow.h"

namespace {

using klog::ReplayWindow;
using klog::WindowFrame;

// Four frames of 100 bytes, the second replayed.
ReplayWindow Filled(uint64_t peerBytes) {
  ReplayWindow w(peerBytes);
  const auto now = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) w.Add(std::string(100, char('a' + i)).data(), 100, i == 1, now);
  return w;
}

TEST(ReplayWindow, FramesLeaveOnceTheBytesAfterThemFillThePeersBuffer) {
  struct Case {
    uint64_t peerBytes, unacked;
    bool closed;
    size_t left;  // frames still in the window
  } cases[] = {
      {0, 0, false, 0},             // a local peer that read everything
      {0, 100, false, 1},           // the last frame unread
      {0, 150, false, 2},           // half of the third frame unread
      {150, 0, false, 2},           // the peer may hold the last 150 bytes
      {100, 100, false, 2},         // 100 unacknowledged, 100 in its buffer
      {300, 100, false, 4},         // nothing certain
      {300, 100, true, 1},          // closed in good order: what it acknowledged it read
      {300, UINT64_MAX, false, 4},  // the system could not say
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.peerBytes) + " " + std::to_string(c.unacked));
    ReplayWindow w = Filled(c.peerBytes);
    const ReplayWindow::Delivered done =
        c.closed ? w.ConfirmClosed(c.unacked) : w.Confirm(c.unacked);
    EXPECT_EQ(c.left, w.Count());
    EXPECT_EQ(100 * c.left, w.Bytes());
    EXPECT_EQ(4 - c.left, done.sent + done.replayed);
    EXPECT_EQ(c.left < 3 ? 1u : 0u, done.replayed) << "the second frame was replayed";
    // What stays is the newest frames, whole and in order.
    std::deque<WindowFrame> rest;
    w.TakeAll(rest);
    ASSERT_EQ(c.left, rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
      const size_t n = 4 - c.left + i;
      EXPECT_EQ(std::string(100, char('a' + n)), rest[i].bytes);
      EXPECT_EQ(n == 1, rest[i].replayed);
    }
  }
}

TEST(ReplayWindow, TheSystemIsAskedOnlyOnceTheWindowCanFreeSomething) {
  ReplayWindow w(1 << 20);
  const auto now = std::chrono::steady_clock::now();
  const std::string frame(64 * 1024, 'x');
  for (int i = 0; i < 16; ++i) w.Add(frame.data(), frame.size(), false, now);
  EXPECT_FALSE(w.DueForCheck()) << "not past the peer's buffer yet";
  for (int i = 0; i < 2; ++i) w.Add(frame.data(), frame.size(), false, now);
  EXPECT_TRUE(w.DueForCheck());
  EXPECT_EQ(2u, w.Confirm(0).sent);
  EXPECT_FALSE(w.DueForCheck()) << "just checked";
  std::deque<WindowFrame> all;
  w.TakeAll(all);
  EXPECT_EQ(16u, all.size());
  EXPECT_TRUE(w.Empty());
  EXPECT_EQ(0u, w.Bytes());
}

// Released bytes are given back to the buffer now and then; the frames
// that stay come back whole however often that happened.
TEST(ReplayWindow, FramesStayWholeAcrossReleases) {
  ReplayWindow w(0);
  const auto now = std::chrono::steady_clock::now();
  const size_t kFrame = 64 * 1024;
  int next = 0;
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 20; ++i, ++next) {
      w.Add(std::string(kFrame, char('A' + next % 50)).data(), kFrame, false, now);
    }
    EXPECT_EQ(round == 0 ? 15u : 20u, w.Confirm(5 * kFrame).sent);
  }
  std::deque<WindowFrame> rest;
  w.TakeAll(rest);
  ASSERT_EQ(5u, rest.size());
  for (size_t i = 0; i < rest.size(); ++i) {
    EXPECT_EQ(std::string(kFrame, char('A' + (95 + i) % 50)), rest[i].bytes);
  }
}

}  // namespace
