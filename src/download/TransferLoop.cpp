// The thread's loop: take pending items into free handles, then sleep in
// epoll until a socket, libcurl's timer or a wake-up needs the thread.
#include <errno.h>
#include <limits.h>

#include <algorithm>

#include "CommonDnsFail.h"
#include "DescriptorLimit.h"
#include "DownLoadThread.h"
#include "IpLruQueue.h"
#include "globals.h"
#include "kpub/klog.h"
#include "kpub/kstring.h"
#include "kpub/ktime.h"
#include "logger_names.h"
#include "url_util.h"
#include "wire_url.h"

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

// libcurl starts a newly attached handle, and runs its own time-outs, only
// from a timeout action, so the epoll wait ends when libcurl asked to be
// called.
int DownLoadThread::multi_timer_cb(CURLM*, long timeout_ms, void* userp) {
  DownLoadThread* self = static_cast<DownLoadThread*>(userp);
  self->m_lTimerDue =
      timeout_ms < 0 ? 0 : KPub::MonotonicMicroseconds() + static_cast<uint64_t>(timeout_ms) * 1000;
  return 0;
}

// The epoll wait: none while a free slot and a pending item meet, a parked
// record's address has arrived or a robots verdict is in, otherwise until
// libcurl's timer, a delayed jump's time, a socket event or a wake-up. The
// wake-up is armed before the queue and the run flag are looked at again, so
// a push or a shutdown between the two looks still ends the sleep. With items
// in flight the loop turns at least every kLongestWaitMillis, which is how
// the watchdog tells a waiting thread from a stuck one.
int DownLoadThread::WaitMillis() {
  if (m_waiting.AnswerWaiting(m_wake)) return 0;
  if (!m_robots_gate.Empty()) {
    m_wake.Arm();
    if (m_robots_node.m_done.load(std::memory_order_acquire)) return 0;
  }
  if (g_bLoadThreadRun && HasDoneCurl()) {
    m_pendingWake.Arm();
    if (!g_PendingList.Empty() || !g_bLoadThreadRun) return 0;
  }
  if (!g_bLoadThreadRun && m_downloading_cnt == 0) return 0;
  uint64_t due = m_lTimerDue;
  const uint64_t jump = m_waiting.NextDue();
  if (jump != 0 && (due == 0 || jump < due)) due = jump;
  const int longest = HasItems() ? kLongestWaitMillis : -1;
  if (due == 0) return longest;
  const uint64_t now = KPub::MonotonicMicroseconds();
  if (due <= now) return 0;
  const int millis = static_cast<int>(std::min<uint64_t>((due - now + 999) / 1000, INT_MAX));
  return longest < 0 ? millis : std::min(millis, longest);
}

bool DownLoadThread::TimerDue() const {
  return m_lTimerDue != 0 && m_lTimerDue <= KPub::MonotonicMicroseconds();
}

int DownLoadThread::multi_sock_cb(CURL* easy, curl_socket_t s, int what, void* userp,
                                  void* socketp) {
  DownLoadThread* self = static_cast<DownLoadThread*>(userp);
  if (what == CURL_POLL_REMOVE) {
    epoll_ctl(self->m_epoll_fd, EPOLL_CTL_DEL, s, nullptr);
    curl_multi_assign(self->m_multi_curl, s, nullptr);
    return 0;
  }
  if (socketp == nullptr) {
    RetData* data = self->GetDoingData(easy);
    if (data == nullptr) {
      epoll_ctl(self->m_epoll_fd, EPOLL_CTL_DEL, s, nullptr);
      curl_multi_assign(self->m_multi_curl, s, nullptr);
      KLOG(kDownloadLogger, KPub::INFO, "EPOLL_CTL_DEL %d", s);
      return 0;
    }
    curl_multi_assign(self->m_multi_curl, s, data);
  }
  self->SetSocketEvents(s, what, socketp);
  return 0;
}

// A socket libcurl hands over again after it left the set (a reused
// connection) may still be registered; modifying it keeps its events.
void DownLoadThread::SetSocketEvents(curl_socket_t s, int what, void* socketp) {
  epoll_event ev;
  ev.events = EpollEvents(what);
  ev.data.fd = s;
  int op = socketp != nullptr ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
  if (epoll_ctl(m_epoll_fd, op, s, &ev) == 0) return;
  if (op == EPOLL_CTL_ADD && errno == EEXIST) {
    epoll_ctl(m_epoll_fd, EPOLL_CTL_MOD, s, &ev);
  } else if (op == EPOLL_CTL_MOD && errno == ENOENT) {
    epoll_ctl(m_epoll_fd, EPOLL_CTL_ADD, s, &ev);
  }
}

bool DownLoadThread::SetMultiOpt() {
  curl_multi_setopt(m_multi_curl, CURLMOPT_SOCKETFUNCTION, multi_sock_cb);
  curl_multi_setopt(m_multi_curl, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(m_multi_curl, CURLMOPT_TIMERFUNCTION, multi_timer_cb);
  curl_multi_setopt(m_multi_curl, CURLMOPT_TIMERDATA, this);
  // libcurl's default keeps four idle connections per handle attached at the
  // moment a transfer ends; handles are detached while their items complete,
  // so at each dip in the intake it closed connections the next batch opened
  // again (about one page in eight on one site). The cap is the default's
  // value with every slot busy, unless the descriptor limit has less room.
  curl_multi_setopt(m_multi_curl, CURLMOPT_MAXCONNECTS, g_lIdleConnectionsPerThread);
  return true;
}

void DownLoadThread::CheckMultiInfo() {
  int left = 0;
  CURLMsg* msg;
  while ((msg = curl_multi_info_read(m_multi_curl, &left)) != nullptr) {
    if (msg->msg == CURLMSG_DONE) HandleMsg(msg);
  }
}

void DownLoadThread::run() {
  m_downloading_cnt = 0;
  m_bEnded.store(false);
  g_PendingList.Consumers().Join(&m_pendingWake);
  while (g_bLoadThreadRun || m_downloading_cnt != 0) {
    m_ulTurns.fetch_add(1, std::memory_order_relaxed);
    ResumeParked();
    StartDueJumps();
    TakePending();
    // After TakePending, so an item it held back is asked about before the
    // loop sleeps on the answer.
    ServeRobotsVerdicts();
    ReportFinished();
    DriveOnce(WaitMillis());
  }
  ReportFinished();
  g_PendingList.Consumers().Leave(&m_pendingWake);
  // Ended before the exit line: whoever has seen the line (an operator's
  // second SIGTERM) finds the thread ended, and shutdown joins it.
  m_bEnded.store(true);
  KLOG(kDownloadLogger, KPub::INFO, "%s: exit", getName());
  g_DownLoadEndWake.Signal();
}

// Fills free slots from the pending queue. Taking items lowers the queue,
// so this is where the intake learns that it should refill it. A push that
// woke this thread may have been for an item it has no slot left for: the
// wake-up goes on to another thread, or that item would wait for a timer.
void DownLoadThread::TakePending() {
  m_pendingWake.Disarm();
  bool took = false;
  int no = -1;
  while (g_bLoadThreadRun && HasDoneCurl() && g_PendingList.Pop(no)) {
    took = true;
    StartItem(no);
  }
  if (!took) return;
  if (!HasDoneCurl() && !g_PendingList.Empty()) g_PendingList.Consumers().SignalSome(1);
  if (PendingRunsDry()) g_IntakeWake.Signal();
}

// The item either counts in flight from its record on (BeginItem), or goes
// to the waiting queue, the done queue, or is dropped.
void DownLoadThread::StartItem(int iMemNo) {
  tagURL_ITEM* item = static_cast<tagURL_ITEM*>(g_pUrlMem->GetItem(static_cast<dword>(iMemNo)));
  if (item == nullptr) {
    KLOG(kDownloadLogger, KPub::ERROR, "g_pUrlMem GetItem fail. iMemNo=[%d]", iMemNo);
    return;
  }
  if (item->m_strHost.empty()) SetItemHosts(*item);
  if (item->m_iIP == -1 && !item->m_bIpNoReplace) {
    int ip = 0;
    if (!g_IpLruQueue.Find(item->m_strLookupHost, ip, 0)) {
      g_WaitingList.AddTail(iMemNo);
      return;
    }
    item->m_iIP = ip;
  }
  if (item->m_iIP == 0 && !item->m_bIpNoReplace) {
    WriteCommonDnsFail(item, kNoAddressErrno);
    FreeDowningRes(item, nullptr, false);
    return;
  }
  void* curl = nullptr;
  RetData* data = nullptr;
  if (!PrepareRecord(item, curl, data)) {
    FreeDowningRes(item, curl, false);
    return;
  }
  BeginItem(data);
  if (RobotsFirstHop(curl, data) == kFetchNow) LaunchFirstHop(curl, data);
}

bool DownLoadThread::PrepareRecord(tagURL_ITEM* item, void*& curl, RetData*& data) {
  if (!GetDoneCurl(&curl, &data) || !Add2DoingCurl(curl, data) || !data->Init()) return false;
  data->m_pstUrlItem = item;
  data->m_iLastIP = item->m_iIP;
  data->m_iRobotsFlag = IsRobotsType(item->m_strDataType);
  strlcpy(data->m_pszOutPutUrl, item->m_strUrl.c_str(), kUrlBufferSize);
  strlcpy(data->m_pszLastUrl, item->m_strUrl.c_str(), kUrlBufferSize);
  return true;
}

void DownLoadThread::DriveOnce(int waitMillis) {
  int n = epoll_wait(m_epoll_fd, m_epoll_event, m_parallel, waitMillis);
  int running = 0;
  for (int i = 0; i < n; ++i) {
    const int fd = m_epoll_event[i].data.fd;
    if (fd == m_wake.Fd()) {
      m_wake.Clear();
      continue;
    }
    if (fd == m_pendingWake.Fd()) {
      m_pendingWake.Clear();
      continue;
    }
    curl_multi_socket_action(m_multi_curl, m_epoll_event[i].data.fd,
                             ActionMask(m_epoll_event[i].events), &running);
    CheckMultiInfo();
  }
  if (TimerDue()) {
    // The timer fires once: libcurl sets it again from this call when it
    // still has a time-out, and says nothing when it has none, so a due time
    // kept would bring the loop straight back here without waiting.
    m_lTimerDue = 0;
    curl_multi_socket_action(m_multi_curl, CURL_SOCKET_TIMEOUT, 0, &running);
    CheckMultiInfo();
  }
}
