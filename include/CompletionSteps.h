// The completion steps of one download thread's items: what follows a
// finished transfer on the same handle (a redirect, a meta refresh or script
// jump, an SWF document) or, when nothing does, the item's records. A record
// whose next hop needs its host's address parks and goes on from the step
// that parked it once the resolver hands the address back; a refresh's next
// hop waits out its delay. Each step runs at most once per hop.
// Owned by one download thread, which it asks through CompletionHost to
// start a transfer, write records and end an item; runs on that thread only.
#ifndef CRAWLER_COMPLETIONSTEPS_H_
#define CRAWLER_COMPLETIONSTEPS_H_

#include <string>

#include "Bool.h"
#include "RequestSetup.h"
#include "RetData.h"
#include "WaitingHops.h"
#include "kpub/kregex.h"

// From [download].
struct CompletionSettings {
  int maxRedirects = 0;         // "max_redirect_count"
  int metaJumpMaxSeconds = 0;   // "meta_jump_max_second"
  int ignoreMetaJumpBytes = 0;  // "ignore_meta_jump_size"
};

// What the completion steps ask of the thread that owns the items.
class CompletionHost {
 public:
  virtual ~CompletionHost() = default;
  // The record of an item in flight on `curl`; null for any other handle.
  virtual RetData* RecordOf(void* curl) = 0;
  // Starts the next transfer of `data`'s item on `curl`; false when libcurl
  // refused it.
  virtual bool StartTransfer(void* curl, RetData* data) = 0;
  // Writes the item's records; `error` names a failure for its summary.
  virtual void WriteRecords(RetData* data, std::string& error) = 0;
  // Writes the records of an item whose content type is not downloaded.
  virtual void WriteCommonRecords(RetData* data) = 0;
  // Ends the item, logging `error` when there is one; the handle is free.
  virtual void EndItem(void* curl, RetData* data, const std::string& error) = 0;
};

class CompletionSteps {
 public:
  CompletionSteps(CompletionHost* host, const RequestSetup& request, WaitingHops& waiting)
      : m_host(host), m_request(request), m_waiting(waiting) {}

  void Configure(const CompletionSettings& settings) { m_settings = settings; }
  // The thread's Location and meta-refresh patterns, kept by the thread
  // while its items complete.
  void UsePatterns(const KPub::Regex* location, const KPub::Regex* meta) {
    m_location = location;
    m_meta = meta;
  }
  // Completes the transfer just finished on `curl`, whose response is in
  // `data` with its charset judged.
  void Finished(void* curl, RetData* data);
  // Goes on with the parked records whose address the resolver handed back.
  void ResumeParked();
  // Starts the delayed next hops whose time has come.
  void StartDueHops();

 private:
  // Follow-ups of a completed transfer on the same handle: True when the
  // next request is set up, False for a null handle or record, Nul when
  // there is nothing to follow (or the record parked for an address).
  Bool ProcessRedirect(void* pCurl, RetData* pData);
  Bool ProcessMetaJump(void* pCurl, RetData* pData);
  Bool ProcessSwf(void* pCurl, RetData* pData);
  // Where a completion goes next: a captured response, one of the four
  // steps the design calls A to D (kTrySwfPage A, kSearchJumps B,
  // kWriteRecords C, kEndItem D), a handle restarted, or a record parked
  // until its follow-up host's address arrives.
  enum Step { kCaptured, kTrySwfPage, kSearchJumps, kWriteRecords, kEndItem, kRestarted, kParked };

  // Runs the steps of a hop from `step` on: a record ends, restarts or parks.
  void Complete(void* pCurl, RetData* pData, Step step, std::string& error);
  // The hop a record parked for, now that its address is known, and the
  // step after it.
  Step AfterParking(void* pCurl, RetData* pData);
  Step FirstDecision(void* pCurl, RetData* pData, std::string& error);
  Step AfterCapture(RetData* pData);
  Step SearchJumps(void* pCurl, RetData* pData);
  Step TrySwfPage(void* pCurl, RetData* pData);
  // The step after a redirect, jump or SWF document was followed (True),
  // or not (the record parked for its address, or it is not followed).
  Step AfterRedirect(void* pCurl, RetData* pData, Bool followed);
  Step AfterJump(void* pCurl, RetData* pData, Bool followed);
  Step AfterSwf(void* pCurl, RetData* pData, Bool followed);
  Step Restart(void* pCurl, RetData* pData, PROCESS_TYPE next);
  void MergeSwfDocument(RetData* pData);
  void MarkRedownload(RetData* pData);
  Bool FollowMetaRefresh(void* pCurl, RetData* pData, int delay, std::string target);
  Bool FollowScriptJump(void* pCurl, RetData* pData);
  Bool FollowJump(void* pCurl, RetData* pData, const std::string& target);
  // A hop to another host once its address `ip` is known (0: none), and
  // the request of a hop on the record's current address.
  Bool RedirectTo(void* pCurl, RetData* pData, const std::string& target, int ip);
  Bool SetUpRedirect(void* pCurl, RetData* pData, const std::string& target);
  Bool JumpTo(void* pCurl, RetData* pData, const std::string& target, int ip);
  Bool SetUpJump(void* pCurl, RetData* pData, const std::string& target);
  Bool SwfTo(void* pCurl, RetData* pData, const std::string& target, int ip);
  Bool SetUpSwf(void* pCurl, RetData* pData, const std::string& target);

  CompletionHost* m_host;
  const RequestSetup& m_request;
  WaitingHops& m_waiting;
  CompletionSettings m_settings;
  const KPub::Regex* m_location = nullptr;
  const KPub::Regex* m_meta = nullptr;
};

#endif  // CRAWLER_COMPLETIONSTEPS_H_
