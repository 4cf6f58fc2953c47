// A follow-up host's address asked of the resolver thread on behalf of one
// download record, which waits parked meanwhile. The download thread fills
// host, lastIp and wake and queues the lookup on g_LookupList; the resolver
// sets ip and then answered, and signals wake. Until answered the resolver
// alone touches ip; afterwards the download thread owns the whole lookup.
#ifndef CRAWLER_FOLLOWUPLOOKUP_H_
#define CRAWLER_FOLLOWUPLOOKUP_H_

#include <atomic>
#include <string>

#include "List.h"
#include "WakeSignal.h"

struct FollowUpLookup {
  std::string host;
  int lastIp = 0;
  // Network order; 0 when the host has no address.
  int ip = 0;
  std::atomic<bool> answered{false};
  // The download thread's record waits for the answer.
  bool parked = false;
  WakeSignal* wake = nullptr;
};

// Lookups waiting for the resolver thread.
extern List<FollowUpLookup*> g_LookupList;

#endif  // CRAWLER_FOLLOWUPLOOKUP_H_
