/*
 * Checks at start-up that the open-descriptor limit fits the download threads, and lowers the
 * idle-connection cap when the limit cannot hold all of them. The hard limit must cover every
 * thread when busy. The soft limit is then raised toward the full plan of busy plus idle
 * descriptors. When the hard limit cuts that short, the spare room is shared out as idle
 * connections in g_lIdleConnectionsPerThread.
 */
#include "DescriptorLimit.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "kpub/klog.h"
#include "logger_names.h"
#include "required_key.h"

long g_lIdleConnectionsPerThread = static_cast<long>(kMaxIdleConnectionsPerThread);

namespace {

std::string Number(rlim_t value) {
  return value == RLIM_INFINITY ? std::string("unlimited") : std::to_string(value);
}

rlim_t Plan(int threads, rlim_t perThread) {
  return perThread * static_cast<rlim_t>(threads) + kBaseDescriptors;
}

bool RaiseSoftLimit(rlimit limit, rlim_t to) {
  const rlim_t was = limit.rlim_cur;
  limit.rlim_cur = to;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    NoteProblem("setrlimit(RLIMIT_NOFILE, " + Number(to) + ") fail: " + strerror(errno));
    return false;
  }
  KLOG(kDownloadLogger, KPub::INFO, "open descriptor limit raised from %s to %s",
       Number(was).c_str(), Number(to).c_str());
  return true;
}

}  // namespace

bool EnsureDescriptorLimit(int threads) {
  rlimit limit;
  // No threads, or an unreadable limit, leaves both the limit and the idle cap unchanged and
  // counts as success.
  if (threads <= 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0) return true;
  const rlim_t busy = Plan(threads, kBusyDescriptorsPerThread);
  if (limit.rlim_max < busy) {
    NoteProblem("[crawler] download_thread_count = " + std::to_string(threads) + " needs " +
                Number(busy) + " open descriptors; the hard limit is " + Number(limit.rlim_max) +
                " (raise LimitNOFILE or ulimit -Hn)");
    return false;
  }
  // A check run stops after the hard-limit test, changing neither the soft limit nor the cap.
  if (CheckOnly()) return true;
  const rlim_t full = Plan(threads, kBusyDescriptorsPerThread + kMaxIdleConnectionsPerThread);
  const rlim_t room = std::min(full, limit.rlim_max);
  // The soft limit is only ever raised, never lowered.
  if (limit.rlim_cur < room && !RaiseSoftLimit(limit, room)) return false;
  if (room >= full) return true;
  // Room past the base, per thread, minus the busy share: room 1000, base 100, 3 threads and 200
  // busy gives 300 - 200 = 100 idle each. room is at least the busy plan here, because both full
  // and the hard limit are.
  const rlim_t idle =
      (room - kBaseDescriptors) / static_cast<rlim_t>(threads) - kBusyDescriptorsPerThread;
  g_lIdleConnectionsPerThread = static_cast<long>(idle);
  KLOG(kDownloadLogger, KPub::WARN,
       "open descriptor limit %s is short of the %s that %d download threads may use: each keeps "
       "at most %ld idle connections instead of %ld",
       Number(room).c_str(), Number(full).c_str(), threads, g_lIdleConnectionsPerThread,
       static_cast<long>(kMaxIdleConnectionsPerThread));
  return true;
}
