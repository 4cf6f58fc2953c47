#include "RobotsGate.h"

#include "DownLoadThread.h"
#include "RobotsT.h"
#include "vali/hivali/hivali.h"

void RobotsGate::Hold(void* curl, RetData* data) { m_wait.push_back(Held{curl, data, ROBOTS()}); }

void RobotsGate::Poll(DownLoadThread* self, std::vector<Held>& decided) {
  if (m_asked) {
    ROBOTS answer;
    if (!self->RobotsAnswered(answer)) return;
    m_asked = false;
    Held head = m_wait.front();
    m_wait.pop_front();
    head.verdict = answer;
    decided.push_back(head);
    DecideWaiting(answer, decided);
  }
  if (!m_wait.empty()) m_asked = self->AskRobots(m_wait.front().data->m_pszLastUrl);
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
