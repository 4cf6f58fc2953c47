#include "klog/ReplayWindow.h"

#include <string.h>

#include <algorithm>
#include <memory>

namespace klog {

namespace {

// The local system is asked what the peer took at most once per this share
// of the peer's buffer (and at least every 256 KiB), so a record costs no
// extra system call while the window fills.
constexpr uint64_t kCheckShare = 8;
constexpr uint64_t kMinCheckBytes = 256 * 1024;
constexpr size_t kFirstRing = 256 * 1024;
constexpr size_t kSlackBytes = 4 << 20;

}  // namespace

void ReplayWindow::Add(const char* frame, size_t size, bool replayed, Time now) {
  if (m_used + size > m_ringSize) Grow(m_used + size);
  const size_t tail = (m_head + m_used) % m_ringSize;
  const size_t first = std::min(size, m_ringSize - tail);
  memcpy(m_ring.get() + tail, frame, first);
  memcpy(m_ring.get(), frame + first, size - first);
  m_used += size;
  m_frames.push_back({size, replayed, now});
  m_sinceCheck += size;
}

// The frames move to the start of a ring twice as large (or as large as
// needed), but not past what a full window holds (the peer's buffer, a
// check's worth, a send buffer and a frame): a window of tens of MiB
// does not cost twice that.
void ReplayWindow::Grow(size_t need) {
  const size_t most = static_cast<size_t>(m_peerBytes + m_peerBytes / 4) + kSlackBytes;
  const size_t size = std::max({need, std::min(2 * m_ringSize, most), kFirstRing});
  std::unique_ptr<char[]> ring(new char[size]);
  if (m_used > 0) CopyOut(m_head, m_used, ring.get());
  m_ring.swap(ring);
  m_ringSize = size;
  m_head = 0;
}

void ReplayWindow::CopyOut(size_t at, size_t size, char* out) const {
  const size_t first = std::min(size, m_ringSize - at);
  memcpy(out, m_ring.get() + at, first);
  memcpy(out + first, m_ring.get(), size - first);
}

bool ReplayWindow::DueForCheck() const {
  return Bytes() > m_peerBytes &&
         m_sinceCheck >= std::max(m_peerBytes / kCheckShare, kMinCheckBytes);
}

// A frame is read once the bytes after its end that the peer acknowledged
// exceed its buffer: the window keeps the last `unacked + peerBytes` bytes.
ReplayWindow::Delivered ReplayWindow::Confirm(uint64_t unacked) {
  m_sinceCheck = 0;
  return Release(unacked > UINT64_MAX - m_peerBytes ? UINT64_MAX : unacked + m_peerBytes);
}

ReplayWindow::Delivered ReplayWindow::ConfirmClosed(uint64_t unacked) { return Release(unacked); }

// Frames leave oldest first while the window holds at least `keep` bytes
// after them.
ReplayWindow::Delivered ReplayWindow::Release(uint64_t keep) {
  Delivered done;
  while (!m_frames.empty() && m_used - m_frames.front().size >= keep) {
    ++(m_frames.front().replayed ? done.replayed : done.sent);
    m_head = (m_head + m_frames.front().size) % m_ringSize;
    m_used -= m_frames.front().size;
    m_frames.pop_front();
  }
  return done;
}

void ReplayWindow::TakeAll(std::deque<WindowFrame>& out) {
  for (const Entry& e : m_frames) {
    std::string bytes(e.size, '\0');
    CopyOut(m_head, e.size, &bytes[0]);
    out.push_back({std::move(bytes), e.replayed});
    m_head = (m_head + e.size) % m_ringSize;
  }
  m_frames.clear();
  m_head = 0;
  m_used = 0;
  m_sinceCheck = 0;
}

}  // namespace klog
