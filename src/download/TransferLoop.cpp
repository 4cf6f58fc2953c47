#include "TransferLoop.h"

#include <errno.h>
#include <unistd.h>

#include <new>

#include "kpub/klog.h"
#include "kpub/ktime.h"
#include "logger_names.h"

namespace {

uint32_t EpollEvents(int what) {
  switch (what) {
    case CURL_POLL_IN:
      return EPOLLIN;
    case CURL_POLL_OUT:
      return EPOLLOUT;
    case CURL_POLL_INOUT:
      return EPOLLIN | EPOLLOUT;
    default:
      return 0;
  }
}

int ActionMask(uint32_t events) {
  int mask = 0;
  if (events & EPOLLIN) mask |= CURL_CSELECT_IN;
  if (events & EPOLLOUT) mask |= CURL_CSELECT_OUT;
  return mask;
}

}  // namespace

// libcurl's default keeps four idle connections per handle attached at the
// moment a transfer ends; handles are detached while their items complete,
// so at each dip in the intake it closed connections the next batch opened
// again (about one page in eight on one site). The caller's cap is the
// default's value with every slot busy, unless the descriptor limit has less
// room.
bool TransferLoop::Open(int capacity, long idleConnections,
                        std::initializer_list<WakeSignal*> signals) {
  m_multi = curl_multi_init();
  if (m_multi == nullptr) {
    KLOG(kDownloadLogger, KPub::ERROR, "curl_multi_init fail.");
    return false;
  }
  curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, SocketCallback);
  curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, TimerCallback);
  curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
  curl_multi_setopt(m_multi, CURLMOPT_MAXCONNECTS, idleConnections);
  m_epoll = epoll_create(capacity);
  if (m_epoll < 0) {
    KLOG(kDownloadLogger, KPub::ERROR, "epoll_create fail.");
    return false;
  }
  for (WakeSignal* signal : signals) {
    epoll_event wake = {};
    wake.events = EPOLLIN;
    wake.data.fd = signal->Fd();
    if (signal->Fd() < 0 || epoll_ctl(m_epoll, EPOLL_CTL_ADD, signal->Fd(), &wake) != 0) {
      KLOG(kDownloadLogger, KPub::ERROR, "epoll_ctl fail.");
      return false;
    }
    m_signals.push_back(signal);
  }
  m_events.reset(new (std::nothrow) epoll_event[capacity]);
  if (m_events == nullptr) {
    KLOG(kDownloadLogger, KPub::ERROR, "new epoll_event fail.");
    return false;
  }
  m_capacity = capacity;
  return true;
}

void TransferLoop::Close() {
  if (m_multi != nullptr) curl_multi_cleanup(m_multi);
  m_multi = nullptr;
  if (m_epoll >= 0) close(m_epoll);
  m_epoll = -1;
  m_events.reset();
  m_capacity = 0;
  m_signals.clear();
}

bool TransferLoop::Attach(CURL* curl) { return curl_multi_add_handle(m_multi, curl) == CURLM_OK; }

void TransferLoop::Detach(CURL* curl) { curl_multi_remove_handle(m_multi, curl); }

// libcurl starts a newly attached handle, and runs its own time-outs, only
// from a timeout action, so the epoll wait ends when libcurl asked to be
// called.
int TransferLoop::TimerCallback(CURLM*, long timeoutMillis, void* userp) {
  TransferLoop* self = static_cast<TransferLoop*>(userp);
  self->m_timerDue = timeoutMillis < 0 ? 0
                                       : KPub::MonotonicMicroseconds() +
                                             static_cast<uint64_t>(timeoutMillis) * 1000;
  return 0;
}

bool TransferLoop::TimerExpired() const {
  return m_timerDue != 0 && m_timerDue <= KPub::MonotonicMicroseconds();
}

int TransferLoop::SocketCallback(CURL* easy, curl_socket_t s, int what, void* userp,
                                 void* socketp) {
  TransferLoop* self = static_cast<TransferLoop*>(userp);
  if (what == CURL_POLL_REMOVE) {
    epoll_ctl(self->m_epoll, EPOLL_CTL_DEL, s, nullptr);
    curl_multi_assign(self->m_multi, s, nullptr);
    return 0;
  }
  if (socketp == nullptr) {
    if (!self->m_owner->OwnsHandle(easy)) {
      epoll_ctl(self->m_epoll, EPOLL_CTL_DEL, s, nullptr);
      curl_multi_assign(self->m_multi, s, nullptr);
      KLOG(kDownloadLogger, KPub::INFO, "EPOLL_CTL_DEL %d", s);
      return 0;
    }
    curl_multi_assign(self->m_multi, s, easy);
  }
  self->SetSocketEvents(s, what, socketp);
  return 0;
}

// A socket libcurl hands over again after it left the set (a reused
// connection) may still be registered; modifying it keeps its events.
void TransferLoop::SetSocketEvents(curl_socket_t s, int what, void* socketp) {
  epoll_event ev;
  ev.events = EpollEvents(what);
  ev.data.fd = s;
  int op = socketp != nullptr ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (epoll_ctl(m_epoll, op, s, &ev) == 0) return;
  if (op == EPOLL_CTL_ADD && errno == EEXIST) {
    epoll_ctl(m_epoll, EPOLL_CTL_MOD, s, &ev);
  } else if (op == EPOLL_CTL_MOD && errno == ENOENT) {
    epoll_ctl(m_epoll, EPOLL_CTL_ADD, s, &ev);
  }
}

void TransferLoop::Act(curl_socket_t s, int mask) {
  int running = 0;
  curl_multi_socket_action(m_multi, s, mask, &running);
  int left = 0;
  CURLMsg* msg;
  while ((msg = curl_multi_info_read(m_multi, &left)) != nullptr) {
    if (msg->msg == CURLMSG_DONE) m_owner->TransferDone(msg);
  }
}

void TransferLoop::Drive(int waitMillis) {
  const int n = epoll_wait(m_epoll, m_events.get(), m_capacity, waitMillis);
  for (int i = 0; i < n; ++i) {
    const int fd = m_events[i].data.fd;
    bool signalled = false;
    for (WakeSignal* signal : m_signals) {
      if (fd != signal->Fd()) continue;
      signal->Clear();
      signalled = true;
    }
    if (!signalled) Act(fd, ActionMask(m_events[i].events));
  }
  if (TimerExpired()) {
    // The timer fires once: libcurl sets it again from this call when it
    // still has a time-out, and says nothing when it has none, so a due time
    // kept would bring the loop straight back here without waiting.
    m_timerDue = 0;
    Act(CURL_SOCKET_TIMEOUT, 0);
  }
}
