// Process-wide objects of the frame: constructed before main, never
// destroyed while threads run. Flags and the in-flight slots are atomics read
// without locks; the queues and the pool carry their own locks.
#ifndef CRAWLER_GLOBALS_H_
#define CRAWLER_GLOBALS_H_

#include <atomic>
#include <string>

#include "HBlockMem.h"
#include "List.h"
#include "WakeSignal.h"
#include "url_item.h"

extern std::atomic<bool> g_bLoadThreadRun;
extern std::atomic<bool> g_bStopWriteOutPut;
extern HBlockMem* g_pUrlMem;
extern List<int> g_PendingList;
extern List<int> g_DoneList;
extern List<int> g_WaitingList;
extern int g_iDownLoadThreadCount;
extern std::atomic<int>* g_pDownLoading;
extern std::string g_strDataCatogory;
extern std::string g_strLogCatogory;
extern std::string g_strStatCatogory;
extern std::string g_strCrawler;
extern char g_szHost[255];
extern int g_iIpId;

// Parallel transfers of every download thread.
constexpr int kParallelPerThread = 32;

// The intake thread's sleep while it may not ask for URLs; download threads
// signal it when the pending queue is about to run dry.
extern WakeSignal g_IntakeWake;

// Pending items per download thread at or below which the queue counts as
// running dry: enough left to keep the slots busy for the round trip of one
// FetchUrls call, few enough that the call asks for a large batch.
constexpr unsigned long kPendingLowWaterPerThread = 8;

inline bool PendingRunsDry() {
  return g_PendingList.Size() <=
         kPendingLowWaterPerThread * static_cast<unsigned long>(g_iDownLoadThreadCount);
}

// Sum of the in-flight slots of all download threads; a lock-free snapshot.
void DownLoadingCount(int& cnt);

// The item numbered `no`, or null when the pool never handed it out.
inline tagURL_ITEM* GetUrlItem(int no) {
  return static_cast<tagURL_ITEM*>(g_pUrlMem->GetItem(static_cast<dword>(no)));
}

#endif  // CRAWLER_GLOBALS_H_
