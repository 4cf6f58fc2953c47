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
#include <string>

namespace klog {

struct WindowFrame {
  std::string bytes;
  bool replayed;  // taken from the spool (counted spooled when stored)
  std::chrono::steady_clock::time_point sentAt;
};

class ReplayWindow {
 public:
  explicit ReplayWindow(uint64_t peerBytes) : m_peerBytes(peerBytes) {}

  void Add(const char* frame, size_t size, bool replayed,
           std::chrono::steady_clock::time_point now);
  bool Empty() const { return m_frames.empty(); }
  size_t Count() const { return m_frames.size(); }
  // When the oldest frame was sent; the window must not be empty.
  std::chrono::steady_clock::time_point OldestSentAt() const { return m_frames.front().sentAt; }
  uint64_t Bytes() const { return m_bytes; }
  // True when enough was sent since the last check for one to free frames.
  bool DueForCheck() const;

  // Moves the frames that must have been read, oldest first, to `done`:
  // `unacked` is what the local system says the peer has not yet taken
  // (sent bytes not acknowledged; for a local socket, bytes not yet read).
  void Confirm(uint64_t unacked, std::deque<WindowFrame>& done);
  // After the server closed in good order, which it cannot do with bytes
  // unread: every frame its system acknowledged was read.
  void ConfirmClosed(uint64_t unacked, std::deque<WindowFrame>& done);
  // Every frame, oldest first, leaves the window to `out`.
  void TakeAll(std::deque<WindowFrame>& out);

 private:
  void Release(uint64_t keep, std::deque<WindowFrame>& done);

  uint64_t m_peerBytes;
  std::deque<WindowFrame> m_frames;
  uint64_t m_bytes = 0;
  uint64_t m_sinceCheck = 0;
};

}  // namespace klog

#endif  // KLOG_REPLAYWINDOW_H_
