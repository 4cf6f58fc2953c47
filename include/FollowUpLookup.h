// A follow-up host's address asked of the resolver thread on behalf of one
// download record, which waits parked meanwhile. The download thread fills
// host, lastIp, target, hop, handle, answers and wake and queues the lookup
// on g_LookupList; the resolver sets ip, hands the lookup back on answers
// and signals wake. Until it is handed back the resolver alone touches ip;
// afterwards the download thread owns the whole lookup.
#ifndef CRAWLER_FOLLOWUPLOOKUP_H_
#define CRAWLER_FOLLOWUPLOOKUP_H_

#include <string>

#include "List.h"
#include "WakeSignal.h"

struct FollowUpLookup {
  std::string host;
  int lastIp = 0;
  // Network order; 0 when the host has no address.
  int ip = 0;
  // The download thread's record waits for the answer.
  bool parked = false;
  // The download thread's own, opaque to the resolver: the hop that waits
  // (its kind and URL) and the handle of the record, so that completion goes
  // on from the step that parked once the answer is back.
  int hop = 0;
  std::string target;
  void* handle = nullptr;
  // The owning thread's queue of answered lookups, and its wake-up.
  List<FollowUpLookup*>* answers = nullptr;
  WakeSignal* wake = nullptr;
};

// Lookups waiting for the resolver thread.
extern List<FollowUpLookup*> g_LookupList;

#endif  // CRAWLER_FOLLOWUPLOOKUP_H_
