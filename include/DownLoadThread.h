// One download thread: a pool of easy handles, each paired for life with a
// RetData, and the pieces it composes: the transfer loop (TransferLoop.h:
// multi handle, epoll set, libcurl's timer), the request set-up
// (RequestSetup.h), the completion steps of each finished hop
// (CompletionSteps.h), the hops that wait for an address or a delay
// (WaitingHops.h) and the robots hold (RobotsGate.h). The thread itself takes
// items in, starts, writes and ends them (ThreadTurn.cpp), moving each item
// through its states (ItemState.h).
// Everything here is owned by the thread that runs it; nothing is locked,
// except Wake and Ended, which any thread may call. Create runs before
// start(); Close after the thread has ended.
#ifndef CRAWLER_DOWNLOADTHREAD_H_
#define CRAWLER_DOWNLOADTHREAD_H_

#include <curl/curl.h>
#include <stdint.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "Bool.h"
#include "CompletionSteps.h"
#include "INIFile.h"
#include "List.h"
#include "OutPutPageData.h"
#include "RequestSetup.h"
#include "RetData.h"
#include "RobotsGate.h"
#include "RobotsNode.h"
#include "RobotsT.h"
#include "StrFilter.h"
#include "Thread.h"
#include "TransferLoop.h"
#include "WaitingHops.h"
#include "WakeSignal.h"
#include "kpub/kregex.h"
#include "url_item.h"

constexpr size_t kAgentSize = 256;

class DownLoadThread : public Thread,
                       public RobotsAsker,
                       public TransferOwner,
                       public CompletionHost {
 public:
  DownLoadThread(const char* name, unsigned long stackSize, std::atomic<int>& downloading_cnt,
                 int id, int parallel);
  ~DownLoadThread() override;

  bool Create(INIFile& ini);
  bool Create(const char* path);
  void run() override;
  void Close();
  // Cuts the thread's sleep short when it has a free slot, so it looks at
  // the pending queue and the run flag again.
  void Wake() {
    m_wake.Signal();
    m_pendingWake.Signal();
  }
  // True once run() has finished its last transfer and left its loop; only
  // its exit line remains, so a join returns at once.
  bool Ended() const { return m_bEnded.load(); }
  // Turns of the thread's loop so far. A thread with items in flight turns
  // at least every kLongestWaitMillis, so a count that stands still while
  // it has items is a thread that is stuck (the service watchdog's proof).
  unsigned long Turns() const { return m_ulTurns.load(std::memory_order_relaxed); }
  bool HasItems() const { return m_downloading_cnt.load(std::memory_order_relaxed) != 0; }
  static constexpr int kLongestWaitMillis = 1000;

  bool HasDoneCurl();
  bool GetDoneCurl(void** pCurl, RetData** pData);
  bool Add2DoingCurl(void* pCurl, RetData* pData);
  bool ActiveCurl(void* pCurl, RetData* pData);
  bool DeactiveCurl(void* pCurl, RetData* pData);
  RetData* GetDoingData(void* pCurl);
  bool MoveDoingCurl2Done(void* pCurl, bool deactive);

  std::string RobotsMatchUrl() override;
  void SetRobots(ROBOTS& robots) override;
  // The asking side of the robots node (RobotsCheck.cpp): submits `url` to
  // the robots thread (false when there is none); RobotsAnswered copies the
  // verdict once the robots thread has written it.
  bool AskRobots(const std::string& url);
  bool RobotsAnswered(ROBOTS& verdict);

  // How this thread's requests are set up (RequestSetup.h).
  const RequestSetup& Requests() const { return m_request; }

  bool InitRegExp();
  void FreeRegExp();

  // Judges the charset of a completed response: fills m_strHeaderContent_Type,
  // m_str_o_charset, m_chCharSetType and m_isXml. Nothing for null.
  void JudgePageCharSet(RetData* pData);
  // "UTF-8", "BIG5" or "GB18030" for a recognised declared name, needdetect
  // false; otherwise the name unchanged and needdetect true.
  static std::string getConvCharset(const std::string& charset, bool& needdetect);

  bool OwnsHandle(CURL* curl) override;
  // Completes the transfer of one of this thread's items.
  void TransferDone(CURLMsg* pMsg) override;
  RetData* RecordOf(void* curl) override;
  bool StartTransfer(void* curl, RetData* data) override;
  void WriteRecords(RetData* pData, std::string& error) override;
  void WriteCommonRecords(RetData* pData) override;
  // The one place an item stops counting in m_downloading_cnt and in the
  // process's in-flight URLs; BeginItem the one place it starts.
  void EndItem(void* pCurl, RetData* pData, const std::string& error) override;
  // The item's lines are written: it goes to the done queue at the end of
  // the turn (ReportFinished), the handle back to the free ones at once.
  void FreeDowningRes(tagURL_ITEM* pstUrlItem, void* pCurl, bool deactive);
  // The lines of this turn reach their files, and only then do the items
  // they belong to reach the done queue (and their dispatchers): a crash
  // never loses the record of an item reported finished.
  void ReportFinished();

  // Result records and lines of a finished item, written with this
  // thread's buffers and patterns (OutPutPageData.h).
  bool OutPutPageData(RetData* pData) { return ::OutPutPageData(RecordContext(), pData); }
  bool OutPutCommonData(RetData* pData) { return ::OutPutCommonData(RecordContext(), pData); }

 private:
  tagRECORD_CONTEXT RecordContext() const {
    return {m_pszDecodePage, m_wcs, m_pMatchHeaderETag, m_pMatchHeaderLast_Modified,
            m_szSpiderName,  m_id};
  }
  // The field compiled from kThreadPatterns[id].
  static KPub::Regex* DownLoadThread::*PatternField(int id);
  bool GetParameter(INIFile& ini);
  bool CreateHandlePool();
  void CleanupMap(std::map<void*, RetData*>& pool, bool detach);
  void TakePending();
  void StartItem(int iMemNo);
  bool PrepareRecord(tagURL_ITEM* item, void*& curl, RetData*& data);
  int WaitMillis();
  void BeginItem(RetData* pData);

  // Charset declared in the start of the body, for JudgePageCharSet.
  void FindDeclaredCharSet(RetData* pData);

  // The robots step of a first hop (RobotsCheck.cpp). kBanned: the item has
  // ended with its records; kHeldBack: it waits in m_robots_gate, counted in
  // flight.
  enum FirstHop { kFetchNow, kHeldBack, kBanned };
  FirstHop RobotsFirstHop(void* pCurl, RetData* pData);
  void LaunchFirstHop(void* pCurl, RetData* pData);
  void EndBanned(void* pCurl, RetData* pData);
  void ServeRobotsVerdicts();

  RobotsNode m_robots_node;
  RobotsGate m_robots_gate;
  TransferLoop m_loop;
  int m_parallel;
  std::map<void*, RetData*> m_doing_map;
  std::map<void*, RetData*> m_done_map;
  RequestSetup m_request;
  char m_szSpiderName[kAgentSize];
  std::string m_strHostDownUrl;
  KPub::Regex* m_pMatchMeta;
  KPub::Regex* m_pMatchLocation;
  KPub::Regex* m_pMatchHeaderContent_Type;
  KPub::Regex* m_pMatchHeaderCharSet;
  KPub::Regex* m_pMatchHeaderETag;
  KPub::Regex* m_pMatchHeaderLast_Modified;
  KPub::Regex* m_pMatchContentCharSet1;
  KPub::Regex* m_pMatchContentCharSet2;
  KPub::Regex* m_pMatchContentCharSet3;
  KPub::Regex* m_pMatchBaseHref;
  char* m_pszDecodePage;
  uint16_t* m_wcs;
  std::atomic<int>& m_downloading_cnt;
  int m_id;
  // Both watched by m_loop. m_wake: robots verdicts, follow-up addresses,
  // Wake(). m_pendingWake: joined to the pending queue's consumers while
  // running, armed only while a slot is free, so a push wakes a thread
  // that can take the item.
  WakeSignal m_wake;
  WakeSignal m_pendingWake;
  bool m_pendingArmed = false;  // armed by the last wait, not yet taken back
  std::atomic<bool> m_bEnded;
  std::atomic<unsigned long> m_ulTurns;
  // Records whose next hop waits for an address or a delay; their slots
  // stay counted in m_downloading_cnt.
  WaitingHops m_waiting;
  CompletionSteps m_completion;
  // Items ended this turn, not yet reported (ReportFinished).
  List<int> m_finished;
};

extern DownLoadThread** g_ppDownLoadThread;
// Signalled by each download thread as it ends; waited on by shutdown.
extern WakeSignal g_DownLoadEndWake;
// True when every thread of g_ppDownLoadThread has ended.
bool DownLoadThreadsEnded();
extern int g_iDownLoadMaxLength;
extern int g_iDownLoadResFlag;
extern int g_iReuseaddr;
// Hosts asked for uncompressed bodies ("host.encoding.txt" under "../config/").
extern StrFilter hostencode;

#endif  // CRAWLER_DOWNLOADTHREAD_H_
