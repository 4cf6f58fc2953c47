// The frames one connection to a log server has sent that may still sit
// unread in a socket buffer: in this system's send queue, or taken by the
// server's system but not yet by the server. The frame format has no
// acknowledgements, so a frame is taken as delivered only once the server
// must have read it: when the bytes the peer's system acknowledged after
// the frame exceed what its receive buffer can hold (`peerBytes`), or when
// the server closed the connection in good order after reading everything
// (an orderly close in answer to ours). Until then the window keeps a copy,
// so a connection that fails gives its frames back instead of losing them.
// Thread-safety: none; its owner calls it under one lock.
#ifndef KLOG_REPLAYWINDOW_H_
#define KLOG_REPLAYWINDOW_H_

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <deque>
#include <memory>
#include <string>

namespace klog {

// A frame given back, as sent.
struct WindowFrame {
  std::string bytes;
  bool replayed;  // taken from the spool (counted spooled when stored)
};

class ReplayWindow {
 public:
  typedef std::chrono::steady_clock::time_point Time;

  // Frames that left the window as read, by where they came from.
  struct Delivered {
    size_t sent = 0;      // sent as they were logged
    size_t replayed = 0;  // taken from the spool
  };

  explicit ReplayWindow(uint64_t peerBytes) : m_peerBytes(peerBytes) {}
  uint64_t PeerBytes() const { return m_peerBytes; }

  void Add(const char* frame, size_t size, bool replayed, Time now);
  bool Empty() const { return m_frames.empty(); }
  size_t Count() const { return m_frames.size(); }
  uint64_t Bytes() const { return m_used; }
  // When the oldest frame was sent; the window must not be empty.
  Time OldestSentAt() const { return m_frames.front().sentAt; }
  // True when enough was sent since the last check for one to free frames.
  bool DueForCheck() const;

  // Frames that must have been read leave the window, oldest first:
  // `unacked` is what the local system says the peer has not yet taken
  // (sent bytes not acknowledged; for a local socket, bytes not yet read).
  Delivered Confirm(uint64_t unacked);
  // After the server closed in good order, which it cannot do with bytes
  // unread: every frame its system acknowledged was read.
  Delivered ConfirmClosed(uint64_t unacked);
  // Every frame, oldest first, leaves the window to `out`.
  void TakeAll(std::deque<WindowFrame>& out);

 private:
  struct Entry {
    size_t size;
    bool replayed;
    Time sentAt;
  };

  Delivered Release(uint64_t keep);
  void Grow(size_t need);
  // Copies `size` bytes at ring offset `at` (wrapping) to `out`.
  void CopyOut(size_t at, size_t size, char* out) const;

  uint64_t m_peerBytes;
  std::deque<Entry> m_frames;
  // The frames back to back in a ring from m_head on: one buffer, reused
  // while it stays warm, not one allocation per frame.
  std::unique_ptr<char[]> m_ring;
  size_t m_ringSize = 0;
  size_t m_head = 0;
  size_t m_used = 0;
  uint64_t m_sinceCheck = 0;
};

}  // namespace klog

#endif  // KLOG_REPLAYWINDOW_H_
