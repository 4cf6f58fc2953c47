// Robots thread: batches the robots questions of the download threads and
// answers them through the validation client. A download thread puts its URL
// into its own robots node and submits itself with Push; run takes every
// submitted thread at once, asks for all their URLs in one Match and writes
// each verdict back into the thread's node. Exists only when the validation
// service is configured.
// Thread-safety: Push and ThreadExit may be called from any thread (they
// take m_mutex); Init runs before start; Match is called by run only.
#ifndef CRAWLER_ROBOTST_H_
#define CRAWLER_ROBOTST_H_

#include <pthread.h>

#include <string>
#include <vector>

#include "Thread.h"
#include "kpub/threadlock.h"
#include "vali/hivali/hivali.h"

// What the robots thread needs of a thread that asks it: the URL asked
// about, and where the verdict goes. Download threads implement it.
class RobotsAsker {
 public:
  virtual std::string RobotsMatchUrl() = 0;
  virtual void SetRobots(ROBOTS& robots) = 0;

 protected:
  ~RobotsAsker() = default;
};

// The rule of the verdict given while the service cannot be asked.
constexpr char kRobotsConnFail[] = "conn robots server faild.";

class RobotsT : public Thread {
 public:
  RobotsT();
  ~RobotsT() override;
  // 0 ready, 1 rules cache failed (fatal), 2 empty server, port 0 or service
  // not reachable (the thread runs all the same).
  int Init(std::string server, unsigned int port, bool permit);
  // Queues the thread's question; false for null.
  bool Push(RobotsAsker* pCrawler);
  void run() override;
  // Ends the thread after the batch in hand and joins it, if it ends before
  // `before` (CLOCK_MONOTONIC; null: however long the batch takes). False
  // when it was still running then.
  bool ThreadExit(const timespec* before = nullptr);

 private:
  // Every thread submitted so far; waits once when there is none.
  void TakeBatch(std::vector<RobotsAsker*>& batch);
  void Answer(const std::vector<RobotsAsker*>& batch);

  bool m_permit;
  bool m_bexit GUARDED_BY(m_mutex);
  KPub::kMutex m_mutex;
  pthread_cond_t m_cond;
  std::vector<RobotsAsker*> m_crawler GUARDED_BY(m_mutex);
  hivali m_vali;
};

extern RobotsT* g_pRobotsT;
// "vali_check" of section "vali": first hops of download items wait for a
// robots verdict. Set at start-up only when the robots thread exists.
extern bool g_bRobotsCheck;

#endif  // CRAWLER_ROBOTST_H_
