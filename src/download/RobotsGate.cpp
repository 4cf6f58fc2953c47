#include "RobotsGate.h"

#include "RobotsT.h"
#include "vali/hivali/hivali.h"

void RobotsGate::Hold(void* curl, RetData* data) { m_wait.push_back(Held{curl, data, ROBOTS()}); }

void RobotsGate::Poll(DownLoadThread* self, RobotsNode& node, std::vector<Held>& decided) {
  if (m_asked) {
    if (!node.m_done.load(std::memory_order_acquire)) return;
    m_asked = false;
    Held head = m_wait.front();
    m_wait.pop_front();
    head.verdict = node.m_robots;
    decided.push_back(head);
    DecideWaiting(head.verdict, decided);
  }
  if (m_wait.empty()) return;
  node.m_url = m_wait.front().data->m_pszLastUrl;
  node.m_done.store(false, std::memory_order_relaxed);
  m_asked = g_pRobotsT->Push(self);
}

// The fall-back verdict stands for every waiting item: the service would be
// asked again for each of them and cannot be asked now.
void RobotsGate::DecideWaiting(const ROBOTS& answer, std::vector<Held>& decided) {
  bool unreachable = !answer.cache && answer.robots == kRobotsConnFail;
  std::deque<Held> still;
  for (Held& held : m_wait) {
    if (hivali::FromCache(held.data->m_pszLastUrl, held.verdict)) {
      decided.push_back(held);
    } else if (unreachable) {
      held.verdict = answer;
      decided.push_back(held);
    } else {
      still.push_back(held);
    }
  }
  m_wait.swap(still);
}
