#include "klog/ReplayWindow.h"

#include <algorithm>

namespace klog {

namespace {

// The local system is asked what the peer took at most once per this share
// of the peer's buffer (and at least every 64 KiB), so a record costs no
// extra system call while the window fills.
constexpr uint64_t kCheckShare = 8;
constexpr uint64_t kMinCheckBytes = 64 * 1024;

}  // namespace

void ReplayWindow::Add(const char* frame, size_t size, bool replayed,
                       std::chrono::steady_clock::time_point now) {
  m_frames.push_back({std::string(frame, size), replayed, now});
  m_bytes += size;
  m_sinceCheck += size;
}

bool ReplayWindow::DueForCheck() const {
  return m_bytes > m_peerBytes &&
         m_sinceCheck >= std::max(m_peerBytes / kCheckShare, kMinCheckBytes);
}

// A frame is read once the bytes after its end that the peer acknowledged
// exceed its buffer: the window keeps the last `unacked + peerBytes` bytes.
void ReplayWindow::Confirm(uint64_t unacked, std::deque<WindowFrame>& done) {
  m_sinceCheck = 0;
  Release(unacked > UINT64_MAX - m_peerBytes ? UINT64_MAX : unacked + m_peerBytes, done);
}

void ReplayWindow::ConfirmClosed(uint64_t unacked, std::deque<WindowFrame>& done) {
  Release(unacked, done);
}

// Frames leave oldest first while the window holds more than `keep` bytes
// after them.
void ReplayWindow::Release(uint64_t keep, std::deque<WindowFrame>& done) {
  while (!m_frames.empty() && m_bytes - m_frames.front().bytes.size() >= keep) {
    m_bytes -= m_frames.front().bytes.size();
    done.push_back(std::move(m_frames.front()));
    m_frames.pop_front();
  }
}

void ReplayWindow::TakeAll(std::deque<WindowFrame>& out) {
  for (WindowFrame& f : m_frames) out.push_back(std::move(f));
  m_frames.clear();
  m_bytes = 0;
  m_sinceCheck = 0;
}

}  // namespace klog
