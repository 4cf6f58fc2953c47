/*
 * Defines state shared across threads: stop flags, the URL item pool, the pending, waiting and
 * done queues, per-thread in-flight counts, identity strings and the intake wake signal.
 */
#include "globals.h"

std::atomic<bool> g_bLoadThreadRun{true};
std::atomic<bool> g_bStopWriteOutPut{false};
HBlockMem* g_pUrlMem = nullptr;
List<int> g_PendingList;
List<int> g_DoneList;
List<int> g_WaitingList;
int g_iDownLoadThreadCount = 0;
std::atomic<int>* g_pDownLoading = nullptr;
std::string g_strDataCatogory;
std::string g_strLogCatogory;
std::string g_strStatCatogory;
std::string g_strCrawler;
char g_szHost[255];
int g_iIpId = 0;
WakeSignal g_IntakeWake;

void DownLoadingCount(int& cnt) {
  cnt = 0;
  for (int i = 0; i < g_iDownLoadThreadCount; ++i) cnt += g_pDownLoading[i];
}
