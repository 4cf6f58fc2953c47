/*
 * Runs one thread that answers robots questions in batches. Push queues a RobotsAsker and signals.
 * run takes every queued asker at once and calls m_vali.Match once with all their distinct URLs.
 * When Match fails, each asker gets kRobotsConnFail with the permit flag given to Init. ThreadExit
 * sets the stop flag under the mutex, signals, and joins.
 */
#include "RobotsT.h"

#include <map>

RobotsT* g_pRobotsT = nullptr;
bool g_bRobotsCheck = false;

RobotsT::RobotsT()
    : Thread("", 0), m_permit(false), m_bexit(false), m_mutex(false), m_vali(VALI::VALI_SID_R) {
  pthread_cond_init(&m_cond, nullptr);
}

RobotsT::~RobotsT() { pthread_cond_destroy(&m_cond); }

int RobotsT::Init(std::string server, unsigned int port, bool permit) {
  m_permit = permit;
  return m_vali.Init(server, port);
}

bool RobotsT::Push(RobotsAsker* pCrawler) {
  if (pCrawler == nullptr) return false;
  KPub::scopelock<KPub::kMutex> guard(m_mutex);
  m_crawler.push_back(pCrawler);
  pthread_cond_signal(&m_cond);
  return true;
}

// The stop request is set and signalled under the mutex and tested here
// before waiting, so it cannot fall between the test and the wait.
void RobotsT::TakeBatch(std::vector<RobotsAsker*>& batch) {
  KPub::scopelock<KPub::kMutex> guard(m_mutex);
  // This is a single wait, not a loop: a wake-up with nothing queued yields an empty batch, which
  // Answer ignores.
  if (m_crawler.empty() && !m_bexit) pthread_cond_wait(&m_cond, m_mutex.native());
  batch.swap(m_crawler);
}

void RobotsT::Answer(const std::vector<RobotsAsker*>& batch) {
  std::map<std::string, ROBOTS> verdicts;
  // Duplicate URLs share one map entry, so each URL is asked about once.
  for (RobotsAsker* crawler : batch) verdicts[crawler->RobotsMatchUrl()];
  if (verdicts.empty()) return;
  if (m_vali.Match(verdicts)) {
    for (RobotsAsker* crawler : batch) crawler->SetRobots(verdicts[crawler->RobotsMatchUrl()]);
    return;
  }
  ROBOTS fallback;
  fallback.robots = kRobotsConnFail;
  fallback.permit = m_permit;
  for (RobotsAsker* crawler : batch) crawler->SetRobots(fallback);
}

void RobotsT::run() {
  for (;;) {
    bool exit;
    {
      KPub::scopelock<KPub::kMutex> guard(m_mutex);
      exit = m_bexit;
    }
    if (exit) return;
    std::vector<RobotsAsker*> batch;
    TakeBatch(batch);
    Answer(batch);
  }
}

bool RobotsT::ThreadExit(const timespec* before) {
  {
    KPub::scopelock<KPub::kMutex> guard(m_mutex);
    m_bexit = true;
    pthread_cond_signal(&m_cond);
  }
  return joinBefore(before);
}
