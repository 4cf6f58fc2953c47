// The thread's compiled patterns over headers and markup.
#include <new>

#include "DownLoadThread.h"
#include "Patterns.h"
#include "kpub/klog.h"
#include "logger_names.h"

// Maps a pattern id to the member holding its compiled regex. The table order mirrors
// kThreadPatterns, so id 1 (Location) lands in m_pMatchLocation. The id must lie in [0,
// kThreadPatternCount).
KPub::Regex* DownLoadThread::*DownLoadThread::PatternField(int id) {
  static KPub::Regex* DownLoadThread::*const kFields[kThreadPatternCount] = {
      &DownLoadThread::m_pMatchMeta,
      &DownLoadThread::m_pMatchLocation,
      &DownLoadThread::m_pMatchHeaderContent_Type,
      &DownLoadThread::m_pMatchHeaderCharSet,
      &DownLoadThread::m_pMatchHeaderETag,
      &DownLoadThread::m_pMatchHeaderLast_Modified,
      &DownLoadThread::m_pMatchContentCharSet1,
      &DownLoadThread::m_pMatchContentCharSet2,
      &DownLoadThread::m_pMatchContentCharSet3,
      &DownLoadThread::m_pMatchBaseHref,
  };
  return kFields[id];
}

bool DownLoadThread::InitRegExp() {
  // Patterns already compiled stay in their fields for FreeRegExp.
  bool ok = true;
  try {
    // Stops after the first pattern that reports a compile error. Later fields are not assigned.
    for (int id = 0; id < kThreadPatternCount && ok; ++id) {
      KPub::Regex*& re = this->*PatternField(id);
      re = new KPub::Regex(kThreadPatterns[id].text, kThreadPatterns[id].options);
      ok = re->error().empty();
    }
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) KLOG(kDownloadLogger, KPub::ERROR, "new pcre2 failed.");
  // Completion steps receive the Location and meta patterns only once every pattern compiled.
  if (ok) m_completion.UsePatterns(m_pMatchLocation, m_pMatchMeta);
  return ok;
}

void DownLoadThread::FreeRegExp() {
  // Detaching first leaves completion steps holding no pointers to the regexes deleted below.
  m_completion.UsePatterns(nullptr, nullptr);
  for (int id = 0; id < kThreadPatternCount; ++id) {
    delete (this->*PatternField(id));
    // Deleting null does nothing in C++, so fields a partial InitRegExp never filled, and repeated
    // calls, are handled.
    this->*PatternField(id) = nullptr;
  }
}
