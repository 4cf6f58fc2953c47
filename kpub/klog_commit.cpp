/*
 * Group-committing file appenders register their LineCommit in a shared registry. A committer
 * thread commits all of them once per period, and kLogCommitLines commits them at once for a
 * thread that buffered lines. A commit flushes an appender's stream and hands its held-line count
 * to the DropReport as written or dropped. LineCommit reads the grouped flag only when it is
 * built, so appenders made before kLogStartGroupCommit never register.
 */
#include "kpub/klog_commit.h"

#include <log4cplus/appender.h>
#include <log4cplus/thread/syncprims.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace KPub {

namespace {

// Lines this thread put into a grouped buffer since its last commit.
thread_local bool t_uncommitted = false;

struct Registry {
  std::shared_mutex mutex;
  std::vector<LineCommit*> files;  // guarded by mutex
};

Registry& Files() {
  static Registry registry;
  return registry;
}

std::atomic<bool> g_grouped{false};

class Committer {
 public:
  // A program that ends without kLogShutdown must not end with the thread
  // running.
  ~Committer() { Stop(); }

  void Start(std::chrono::milliseconds period) {
    std::lock_guard<std::mutex> guard(m_mutex);
    if (m_thread.joinable()) return;
    m_stop = false;
    m_period = period;
    m_thread = std::thread([this] { Run(); });
  }

  // The flag is set under m_mutex so Run cannot miss it between its check and its wait. The lock
  // is dropped before join because Run needs it to see the flag.
  void Stop() {
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      if (!m_thread.joinable()) return;
      m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }

 private:
  void Run();

  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;  // guarded by m_mutex
  std::chrono::milliseconds m_period{kCommitPeriod};
  std::thread m_thread;
};

// The registry is made first, so it outlives the committer's last commit.
Committer& TheCommitter() {
  Files();
  static Committer committer;
  return committer;
}

// The shared lock lets commits from several threads run together; each then takes its appender's
// lock, always in that order.
void CommitAll() {
  std::shared_lock<std::shared_mutex> files(Files().mutex);
  for (LineCommit* file : Files().files) file->CommitLocked();
}

// Commits run with m_mutex released so Start and Stop are not held up. A wake by Stop still
// commits once more before the loop sees the flag.
void Committer::Run() {
  std::unique_lock<std::mutex> guard(m_mutex);
  while (!m_stop) {
    m_wake.wait_for(guard, m_period);
    guard.unlock();
    CommitAll();
    guard.lock();
  }
}

}  // namespace

void kLogStartGroupCommit(std::chrono::milliseconds period) {
  g_grouped.store(true);
  TheCommitter().Start(period);
}

void kLogStopGroupCommit() { TheCommitter().Stop(); }

bool kLogGroupCommitOn() { return g_grouped.load(); }

// Commits every registered file, not only the caller's; a second call with nothing logged since
// returns at once.
void kLogCommitLines() {
  if (!t_uncommitted) return;
  t_uncommitted = false;
  CommitAll();
}

LineCommit::LineCommit(log4cplus::Appender* owner, std::ostream& out, const std::string& file,
                       DropReport& drops)
    : m_owner(owner),
      m_out(out),
      m_file(file),
      m_drops(drops),
      m_grouped(kLogGroupCommitOn()),
      m_registered(m_grouped) {
  if (!m_registered) return;
  std::unique_lock<std::shared_mutex> files(Files().mutex);
  Files().files.push_back(this);
}

LineCommit::~LineCommit() { Unregister(); }

void LineCommit::Unregister() {
  if (!m_registered) return;
  std::unique_lock<std::shared_mutex> files(Files().mutex);
  auto& list = Files().files;
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
  m_registered = false;
}

void LineCommit::Added() {
  if (!m_grouped) {
    m_drops.Record(m_file, m_out.good());
    return;
  }
  ++m_held;
  t_uncommitted = true;
}

void LineCommit::Commit() {
  // The stream state after the flush decides all held lines together: 4 held and a failed flush
  // count 4 dropped.
  if (m_held == 0) return;
  m_out.flush();
  m_drops.RecordMany(m_file, m_out.good(), m_held);
  m_held = 0;
}

void LineCommit::CommitLocked() {
  log4cplus::thread::MutexGuard guard(m_owner->access_mutex);
  Commit();
}

}  // namespace KPub
