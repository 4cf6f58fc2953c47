/*
 * Sets up and tears down one download thread. Create reads the download section through
 * GetParameter, opens the transfer loop with the thread's two wake signals, builds one easy handle
 * and record per parallel slot, and compiles the patterns. GetParameter must come first, because
 * SetEasyOpt uses the request setup it builds. Idle handles live in m_done_map and busy ones in
 * m_doing_map, and Close frees both. SetRobots hands a robots result to the thread through
 * m_robots_node and wakes it.
 */
#include "DownLoadThread.h"

#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <new>

#include "DescriptorLimit.h"
#include "FollowUp.h"
#include "LocalAddress.h"
#include "globals.h"
#include "kpub/klog.h"
#include "kpub/kstring.h"
#include "logger_names.h"
#include "required_key.h"

DownLoadThread** g_ppDownLoadThread = nullptr;
WakeSignal g_DownLoadEndWake;
// Each thread's GetParameter writes these two values: download_max_length must lie in
// 1..1073741824, and download_res_flag in 0..1 with a default of 0.
int g_iDownLoadMaxLength = 0;
int g_iDownLoadResFlag = 0;
int g_iReuseaddr = 1;

namespace {

const char kSection[] = "download";
// The interface list is cut to its first 511 characters before it is split.
constexpr size_t kInterfaceTextSize = 512;
const char kDefaultSpiderName[] = "TolvaSpider";
// Never fetched: kept only for whoever reads the setting.
const char kDefaultHostDownUrl[] = "http://hostdown.localdomain/downloader.php?url=";
constexpr int kFilterCheckSeconds = 30;

const char* Optional(INIFile& ini, const char* key, const char* fallback) {
  const char* v = ini.read(kSection, key);
  return v != nullptr ? v : fallback;
}

// The text of a setting as far as its buffer always held it.
std::string Clipped(const char* text, size_t size) { return std::string(text).substr(0, size - 1); }

// An explicit download_interface list wins. Only when that list yields no address and
// auto_interface is 1 are the machine's external IPv4 addresses used; otherwise the result stays
// empty.
std::vector<std::string> ReadLocalAddresses(INIFile& ini) {
  std::vector<std::string> ips;
  const char* text = ini.read(kSection, "download_interface");
  int count = 0;
  if (text != nullptr) count = SplitInterfaceList(Clipped(text, kInterfaceTextSize), ips);
  const bool automatic = ReadNumber(ini, kSection, "auto_interface", 0, 1, 0) == 1;
  if (count == 0 && automatic) GetExternalIP(ips);
  return ips;
}

}  // namespace

StrFilter hostencode("host.encoding.txt", KPub::Time(kFilterCheckSeconds), "../config/");

DownLoadThread::DownLoadThread(const char* name, unsigned long stackSize,
                               std::atomic<int>& downloading_cnt, int id, int parallel)
    : Thread(name, stackSize),
      m_loop(this),
      m_parallel(parallel),
      m_pMatchMeta(nullptr),
      m_pMatchLocation(nullptr),
      m_pMatchHeaderContent_Type(nullptr),
      m_pMatchHeaderCharSet(nullptr),
      m_pMatchHeaderETag(nullptr),
      m_pMatchHeaderLast_Modified(nullptr),
      m_pMatchContentCharSet1(nullptr),
      m_pMatchContentCharSet2(nullptr),
      m_pMatchContentCharSet3(nullptr),
      m_pMatchBaseHref(nullptr),
      m_pszDecodePage(new char[kDecodePageSize]),
      m_wcs(new uint16_t[kWideBufferUnits]),
      m_downloading_cnt(downloading_cnt),
      m_id(id),
      m_bEnded(false),
      m_ulTurns(0),
      m_completion(this, m_request, m_waiting) {
  m_szSpiderName[0] = '\0';
}

DownLoadThread::~DownLoadThread() { Close(); }

// Ranges: a time limit of 0 would mean none to libcurl, so a stalled
// transfer would hold its slot for ever; libcurl refuses seconds above
// INT_MAX / 1000.
bool DownLoadThread::GetParameter(INIFile& ini) {
  // Values land in these locals and reach m_request and m_completion only after every read
  // succeeds, so a failed read keeps the thread's earlier request setup. Globals and follow-up
  // settings already read stay changed.
  RequestSettings settings;
  CompletionSettings steps;
  struct IntKey {
    const char* key;
    int* field;
    long lo;
    long hi;
  };
  const IntKey required[] = {
      {"max_redirect_count", &steps.maxRedirects, 0, 100},
      {"download_timeout", &settings.transferTimeout, 1, 86400},
      {"connect_timeout", &settings.connectTimeout, 1, 3600},
      {"meta_jump_max_second", &steps.metaJumpMaxSeconds, 0, 86400},
      {"ignore_meta_jump_size", &steps.ignoreMetaJumpBytes, 0, INT_MAX},
      {"download_max_length", &g_iDownLoadMaxLength, 1, 1073741824},
  };
  try {
    for (const IntKey& k : required) {
      *k.field = static_cast<int>(ReadNumber(ini, kSection, k.key, k.lo, k.hi));
    }
    g_iDownLoadResFlag = static_cast<int>(ReadNumber(ini, kSection, "download_res_flag", 0, 1, 0));
    settings.localAddresses = ReadLocalAddresses(ini);
    ReadFollowUpSettings(ini);
    settings.transport = ReadTransportSettings(ini);
    settings.agent = Clipped(ReadRequired(ini, kSection, "user_agent"), kAgentSize);
    m_strHostDownUrl = Optional(ini, "host_down_url", kDefaultHostDownUrl);
    strlcpy(m_szSpiderName, Optional(ini, "spider_name", kDefaultSpiderName),
            sizeof m_szSpiderName);
  } catch (...) {
    // Any exception thrown by the reads becomes a false return.
    return false;
  }
  m_request = RequestSetup(std::move(settings));
  m_completion.Configure(steps);
  return true;
}

bool DownLoadThread::Create(const char* path) {
  INIFile ini;
  if (ini.init(path) != 0) {
    KLOG(kDownloadLogger, KPub::ERROR, "INIFile init fail. config-file is : %s", path);
    return false;
  }
  return Create(ini);
}

bool DownLoadThread::Create(INIFile& ini) {
  if (!GetParameter(ini)) {
    KLOG(kDownloadLogger, KPub::ERROR, "GetParameter fail.");
    return false;
  }
  if (!m_loop.Open(m_parallel, g_lIdleConnectionsPerThread, {&m_wake, &m_pendingWake}) ||
      !CreateHandlePool()) {
    return false;
  }
  // Ignoring SIGPIPE affects the whole process: a write to a socket the peer closed then fails
  // with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);
  if (!InitRegExp()) {
    KLOG(kDownloadLogger, KPub::ERROR, "InitRegExp fail.");
    return false;
  }
  return true;
}

// Each slot pairs a new record with a handle and points the record's lookup at that handle and at
// m_wake. The pair enters m_done_map before SetEasyOpt, so a failure there still leaves both for
// Close to free. With m_parallel 4, a full run leaves 4 idle handles.
bool DownLoadThread::CreateHandlePool() {
  for (int i = 0; i < m_parallel; ++i) {
    RetData* data = new (std::nothrow) RetData();
    if (data == nullptr || !data->Init()) {
      delete data;
      KLOG(kDownloadLogger, KPub::ERROR, "New or Init RetData fail.");
      return false;
    }
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
      delete data;
      KLOG(kDownloadLogger, KPub::ERROR, "curl_easy_init fail.");
      return false;
    }
    data->m_lookup.handle = curl;
    data->m_lookup.answers = m_waiting.Answers();
    data->m_lookup.wake = &m_wake;
    m_done_map[curl] = data;
    if (!m_request.SetEasyOpt(curl, data)) {
      KLOG(kDownloadLogger, KPub::ERROR, "SetEasyOpt fail.");
      return false;
    }
  }
  return true;
}

void DownLoadThread::CleanupMap(std::map<void*, RetData*>& pool, bool detach) {
  for (auto& entry : pool) {
    if (detach) m_loop.Detach(entry.first);
    curl_easy_cleanup(entry.first);
    delete entry.second;
  }
  pool.clear();
}

// Items still referenced by busy records are not handed back anywhere.
void DownLoadThread::Close() {
  // Only busy handles, the ones ActiveCurl may have attached, are detached first. Idle handles are
  // freed after the loop itself is closed.
  CleanupMap(m_doing_map, true);
  m_loop.Close();
  CleanupMap(m_done_map, false);
  delete[] m_pszDecodePage;
  m_pszDecodePage = nullptr;
  delete[] m_wcs;
  // The pointers are nulled and the maps cleared, so a repeated Close frees nothing twice.
  m_wcs = nullptr;
  FreeRegExp();
}

bool DownLoadThreadsEnded() {
  // Empty slots count as ended, so with no threads the answer is true.
  for (int i = 0; i < g_iDownLoadThreadCount; ++i) {
    if (g_ppDownLoadThread[i] != nullptr && !g_ppDownLoadThread[i]->Ended()) return false;
  }
  return true;
}

std::string DownLoadThread::RobotsMatchUrl() { return m_robots_node.m_url; }

void DownLoadThread::SetRobots(ROBOTS& robots) {
  m_robots_node.m_robots = robots;
  // The release store orders the robots copy before the flag, so a reader that loads the flag with
  // acquire and sees true also sees the rules.
  m_robots_node.m_done.store(true, std::memory_order_release);
  Wake();
}
