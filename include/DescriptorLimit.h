// The open-descriptor limit against what the configured download threads
// need, and the idle-connection cap that fits in it. Called once by
// start-up, on the main thread, before any download thread is created.
#ifndef CRAWLER_DESCRIPTORLIMIT_H_
#define CRAWLER_DESCRIPTORLIMIT_H_

#include <sys/resource.h>

// Per download thread with every slot busy: a socket per slot, its epoll
// set, wake signals, resolver sockets and connections being replaced.
constexpr rlim_t kBusyDescriptorsPerThread = 47;
// Kept-alive idle connections a download thread may hold at most: four per
// slot, the default of libcurl's cache with every slot busy.
constexpr rlim_t kMaxIdleConnectionsPerThread = 128;
// The process's own: log files, dispatcher and log server connections,
// the metrics listener.
constexpr rlim_t kBaseDescriptors = 50;

// Idle connections each download thread may keep (CURLMOPT_MAXCONNECTS);
// set by EnsureDescriptorLimit, kMaxIdleConnectionsPerThread until then.
extern long g_lIdleConnectionsPerThread;

// Makes room for `threads` download threads: raises the soft RLIMIT_NOFILE
// as far as the full plan (busy and idle descriptors) needs and the hard
// limit allows, and, when that is short of the plan, lowers the idle cap so
// the rest fits (WARN line). False, after an ERROR line naming the key, the
// need and the limit, when even the busy descriptors do not fit under the
// hard limit. In check-only mode nothing is changed; only the refusal is
// reported.
bool EnsureDescriptorLimit(int threads);

#endif  // CRAWLER_DESCRIPTORLIMIT_H_
