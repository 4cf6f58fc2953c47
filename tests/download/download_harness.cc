/*
 * Builds the scratch tree, libcurl's global state and the item pool once per test binary, and lets
 * each DownloadHarness drive one DownLoadThread over the shared queues. A harness empties the
 * queues, writes its ini and creates the thread. A test then pushes slot numbers onto the pending
 * queue, starts the thread and polls the done queue. It stops the thread by clearing the global
 * run flag and joins it. Results are read afterwards by draining the thread's idle curl/RetData
 * pairs and mapping each one to the item it last served.
 */
#include "download_harness.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <new>
#include <thread>

#include "HBlockMem.h"
#include "INIFile.h"
#include "globals.h"

// This host is written into the filter file when the environment is set up, so every test process
// sees it listed.
const char kFilteredHost[] = "filtered.test";

namespace {

constexpr dword kPoolBlock = 4096;
constexpr dword kPoolIndex = 4096;
// Polls are 20 ms apart, 50 to a second: a bound of 30 seconds gives up to 1500 polls.
constexpr auto kPollPause = std::chrono::milliseconds(20);
constexpr int kPollsPerSecond = 50;

// The first occurrence of a key wins: a test's own lines go in front.
const char kSection[] = "[download]\n";
// Goes after the test's own lines: an extraIni of "download_timeout=5" is read before the base
// "download_timeout=20" and wins.
const char kBaseIni[] =
    "max_redirect_count=5\n"
    "download_timeout=20\n"
    "connect_timeout=5\n"
    "meta_jump_max_second=3\n"
    "ignore_meta_jump_size=10000\n"
    "download_max_length=1000\n"
    "user_agent=User-Agent: TestAgent/1.0\n";

std::string g_scratch;

// Scratch tree: <root>/work is the working directory, <root>/config holds
// the filter file, so the filter's "../config/" prefix finds it.
class DownloadEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/dltest.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    g_scratch = m_root + "/work";
    std::filesystem::create_directories(g_scratch);
    std::filesystem::create_directories(m_root + "/config");
    std::ofstream(m_root + "/config/host.encoding.txt") << "# hosts without compression\n"
                                                        << kFilteredHost << "\n";
    // Working from <root>/work makes relative paths such as "../config/host.encoding.txt" resolve
    // inside the scratch tree.
    ASSERT_EQ(chdir(g_scratch.c_str()), 0);
    curl_global_init(CURL_GLOBAL_ALL);
    // Slots are built by placement new in NewItem, so TearDown runs each destructor by hand before
    // it deletes the pool.
    g_pUrlMem = new HBlockMem(sizeof(tagURL_ITEM), kPoolBlock, kPoolIndex);
  }
  // Tests never free items, so every slot handed out holds a record.
  void TearDown() override {
    for (dword no = 0; no < g_pUrlMem->GetTotalNum(); ++no) {
      static_cast<tagURL_ITEM*>(g_pUrlMem->GetItem(no))->~tagURL_ITEM();
    }
    delete g_pUrlMem;
    g_pUrlMem = nullptr;
    curl_global_cleanup();
    // The tree is removed only after leaving it; when chdir fails it stays on disk.
    if (chdir("/") == 0) std::filesystem::remove_all(m_root);
  }

 private:
  std::string m_root;
};

::testing::Environment* const g_env =
    ::testing::AddGlobalTestEnvironment(new DownloadEnvironment);

// Pops and discards until the list is empty, so numbers left by an earlier test never reach this
// harness's thread.
void DrainQueue(List<int>& list) {
  int no;
  while (list.Pop(no)) {
  }
}

}  // namespace

std::string ScratchDir() { return g_scratch; }

int Addr(const char* dotted) {
  struct in_addr a;
  inet_pton(AF_INET, dotted, &a);
  return static_cast<int>(a.s_addr);
}

DownloadHarness::DownloadHarness(const std::string& extraIni)
    : m_inflight(0), m_started(false), m_collected(false) {
  // The run flag must be set before the thread starts, or its loop would see the cleared flag left
  // by an earlier Stop.
  g_bLoadThreadRun = true;
  DrainQueue(g_PendingList);
  DrainQueue(g_WaitingList);
  DrainQueue(g_DoneList);
  std::string path = g_scratch + "/download.ini";
  std::ofstream(path) << kSection << extraIni << kBaseIni;
  m_thread.reset(new DownLoadThread("dl-test", 2097152, m_inflight, 0, kParallelPerThread));
  INIFile ini;
  EXPECT_EQ(ini.init(path.c_str()), 0);
  EXPECT_TRUE(m_thread->Create(ini));
}

DownloadHarness::~DownloadHarness() {
  // A 30-second bounded stop comes first, so the thread object is not destroyed while its loop may
  // still run. The flag is then set again for the next harness.
  Stop(30);
  m_thread.reset();
  g_bLoadThreadRun = true;
}

tagURL_ITEM* DownloadHarness::NewItem(const std::string& url) {
  int no = -1;
  bool used = false;
  void* slot = g_pUrlMem->Alloc(&no, used);
  EXPECT_NE(slot, nullptr);
  // Alloc reports in `used` whether the slot was built before. Only a fresh slot is
  // placement-constructed, and the assignment below resets a reused one to default fields.
  tagURL_ITEM* item = used ? static_cast<tagURL_ITEM*>(slot) : new (slot) tagURL_ITEM();
  *item = tagURL_ITEM();
  // The queues carry slot numbers, not pointers: Push queues m_iCurNo, and WaitDone returns the
  // same numbers.
  item->m_iCurNo = no;
  item->m_iIP = Addr("127.0.0.1");
  item->m_strUrl = url;
  item->m_strDataType = "html";
  return item;
}

void DownloadHarness::Push(tagURL_ITEM* item) { g_PendingList.AddTail(item->m_iCurNo); }

void DownloadHarness::Start() {
  m_started = true;
  m_thread->start();
}

std::vector<int> DownloadHarness::WaitDone(size_t n, int seconds) {
  std::vector<int> done;
  for (int i = 0; i < seconds * kPollsPerSecond && done.size() < n; ++i) {
    int no;
    while (done.size() < n && g_DoneList.Pop(no)) done.push_back(no);
    if (done.size() < n) std::this_thread::sleep_for(kPollPause);
  }
  return done;
}

bool DownloadHarness::RunAll(const std::vector<tagURL_ITEM*>& items, int seconds) {
  for (tagURL_ITEM* item : items) Push(item);
  Start();
  // Stop runs even when the wait timed out, so the thread is never left running. The result is
  // true only when both succeeded.
  const bool done = WaitDone(items.size(), seconds).size() == items.size();
  return Stop(seconds) && done;
}

bool DownloadHarness::Stop(int seconds) {
  // The flag is cleared even when the thread never started, so an unstarted harness's destructor
  // returns at once.
  g_bLoadThreadRun = false;
  if (!m_started) return true;
  m_thread->Wake();
  for (int i = 0; i < seconds * kPollsPerSecond; ++i) {
    if (m_thread->state() != T_RUN) break;
    std::this_thread::sleep_for(kPollPause);
  }
  // When the thread is still running after the bound, it returns false without joining, and
  // m_started stays true.
  if (m_thread->state() == T_RUN) return false;
  m_thread->join();
  m_started = false;
  return true;
}

// Takes every idle pair out of the pool, notes its item, and puts it back.
void DownloadHarness::CollectResults() {
  std::vector<std::pair<void*, RetData*>> pairs;
  void* curl = nullptr;
  RetData* data = nullptr;
  while (m_thread->GetDoneCurl(&curl, &data)) pairs.emplace_back(curl, data);
  for (auto& p : pairs) {
    // Only the first collection records results, and pairs with no item are skipped. When two
    // pairs served one item, the later one in drain order wins.
    if (!m_collected && p.second->m_pstUrlItem != nullptr) m_results[p.second->m_pstUrlItem] = p.second;
    // Each pair goes through the doing state and back to done, leaving the pool as it was found.
    m_thread->Add2DoingCurl(p.first, p.second);
    m_thread->MoveDoingCurl2Done(p.first, false);
  }
  m_collected = true;
}

RetData* DownloadHarness::ResultOf(const tagURL_ITEM* item) {
  if (!m_collected) CollectResults();
  std::map<const tagURL_ITEM*, RetData*>::iterator it = m_results.find(item);
  if (it != m_results.end()) return it->second;
  ADD_FAILURE() << "no record served " << item->m_strUrl;
  // One static blank record is shared by every miss, so tests read default fields from it.
  static RetData empty;
  return &empty;
}
