// Robots verdicts for the first hops of one download thread's items. An item
// whose site the rules cache does not know waits here, holding its idle
// handle, while the robots thread is asked through the thread's robots node
// (one question in flight at a time); the robots thread wakes the transfer
// loop when the verdict is in, so waiting never stalls the thread's other
// transfers.
// Owned by one download thread; questions and verdicts pass through that
// thread's robots node.
#ifndef CRAWLER_ROBOTSGATE_H_
#define CRAWLER_ROBOTSGATE_H_

#include <deque>
#include <vector>

#include "RetData.h"
#include "RobotsNode.h"

class DownLoadThread;

class RobotsGate {
 public:
  // An item's handle and record with the verdict once it is known.
  struct Held {
    void* curl;
    RetData* data;
    ROBOTS verdict;
  };

  // Keeps the item until its verdict is known.
  void Hold(void* curl, RetData* data);
  // Moves the items whose verdict is now known into `decided` and, when no
  // question is in flight, submits the next waiting URL for `self`.
  void Poll(DownLoadThread* self, std::vector<Held>& decided);
  bool Empty() const { return m_wait.empty(); }

 private:
  // After a verdict arrived: items whose site is now cached, and every item
  // when the service could not be asked, are decided without another question.
  void DecideWaiting(const ROBOTS& answer, std::vector<Held>& decided);

  std::deque<Held> m_wait;  // the front is the item asked about, if any
  bool m_asked = false;
};

#endif  // CRAWLER_ROBOTSGATE_H_
