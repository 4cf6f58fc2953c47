// Request set-up, mostly without traffic: the URL requested, the address
// pin, the local address choice, and the configuration that Create insists
// on; one set-up is run to show what libcurl reads of it.
#include <gtest/gtest.h>
#include <limits.h>

#include <atomic>
#include <fstream>
#include <set>

#include "DownLoadThread.h"
#include "INIFile.h"
#include "download_harness.h"
#include "globals.h"
#include "http_sim_process.h"
#include "kpub/kstring.h"

namespace {

// A handle claimed for `item` as the transfer loop would, set up by hand.
struct Claim {
  // Takes an idle handle, moves it into the doing set, resets its data with Init and attaches the
  // item, expecting each step to succeed.
  Claim(DownLoadThread& t, tagURL_ITEM* item) : thread(t) {
    EXPECT_TRUE(t.GetDoneCurl(&curl, &data));
    EXPECT_TRUE(t.Add2DoingCurl(curl, data));
    EXPECT_TRUE(data->Init());
    data->m_pstUrlItem = item;
  }
  // Returns the handle to the idle pool, so a later Claim in the same harness can get the same
  // handle back; the test reusing a handle depends on this.
  ~Claim() { thread.MoveDoingCurl2Done(curl, false); }
  // strlcpy truncates an over-long URL to the buffer instead of overflowing it. The claim's own
  // buffer, not the caller's string, is what Prepare receives.
  bool Setup(const std::string& url, int ip) {
    strlcpy(buf, url.c_str(), sizeof buf);
    return thread.Requests().Prepare(curl, data, buf, ip, true, buf);
  }
  // Lists the resolve entries libcurl was given: "host:port:address" pins a name, and a leading
  // "-" takes host:port out of libcurl's name cache.
  std::vector<std::string> Pins() const {
    std::vector<std::string> out;
    for (curl_slist* p = data->m_clist; p != nullptr; p = p->next) out.push_back(p->data);
    return out;
  }

  DownLoadThread& thread;
  void* curl = nullptr;
  RetData* data = nullptr;
  char buf[kUrlBufferSize];
};

// requested is the URL expected in m_pszNewUrl, and ip the expected m_strIP.
struct UrlCase {
  const char* url;
  bool noReplace;
  const char* requested;
  const char* pin;  // empty: no pin at all
  const char* ip;
};

TEST(RequestSetup, RequestedUrlPinAndAddress) {
  // The cases check that user info and fragment are dropped from the requested URL, and that an
  // upper-case HTTPS scheme still pins port 443. An item fetched as given keeps its URL whole,
  // gets no pin and records 255.255.255.255.
  const UrlCase cases[] = {
      {"http://site.test/a?b=1", false, "http://site.test/a?b=1", "site.test:80:127.0.0.1",
       "127.0.0.1"},
      {"https://secure.test/", false, "https://secure.test/", "secure.test:443:127.0.0.1",
       "127.0.0.1"},
      {"HTTPS://Upper.test/x", false, "HTTPS://Upper.test/x", "Upper.test:443:127.0.0.1",
       "127.0.0.1"},
      {"http://u:pw@host.test:8080/a/b?q=1#frag", false, "http://host.test:8080/a/b?q=1",
       "host.test:8080:127.0.0.1", "127.0.0.1"},
      {"http://u:pw@raw.test:81/p?q#f", true, "http://u:pw@raw.test:81/p?q#f", "",
       "255.255.255.255"},
  };
  DownloadHarness h;
  // Each case gets the handle of the one before, whose pin it takes out of
  // libcurl's name cache first.
  std::string removal;
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.url);
    tagURL_ITEM* item = h.NewItem(c.url);
    item->m_bIpNoReplace = c.noReplace;
    Claim claim(h.thread(), item);
    ASSERT_TRUE(claim.Setup(c.url, Addr("127.0.0.1")));
    EXPECT_STREQ(claim.data->m_pszNewUrl, c.requested);
    EXPECT_EQ(claim.data->m_strIP, c.ip);
    std::vector<std::string> want;
    if (!removal.empty()) want.push_back(removal);
    if (*c.pin != '\0') want.push_back(c.pin);
    EXPECT_EQ(claim.Pins(), want);
    const std::string pin = c.pin;
    removal = pin.empty() ? "" : "-" + pin.substr(0, pin.rfind(':'));
  }
}

// The ftp URL is refused, while two hops on one item keep both pins. The first Init replaces them
// with one removal each, and a second Init with nothing pinned in between leaves no list at all.
TEST(RequestSetup, RefusesNonHttpSchemesKeepsPinsAcrossHopsAndRemovesThemAfter) {
  DownloadHarness h;
  tagURL_ITEM* item = h.NewItem("http://one.test/");
  Claim claim(h.thread(), item);
  EXPECT_FALSE(claim.Setup("ftp://one.test/file", Addr("127.0.0.1")));
  ASSERT_TRUE(claim.Setup("http://one.test/", Addr("127.0.0.1")));
  ASSERT_TRUE(claim.Setup("http://two.test:81/", Addr("127.0.0.9")));
  std::vector<std::string> want = {"one.test:80:127.0.0.1", "two.test:81:127.0.0.9"};
  EXPECT_EQ(claim.Pins(), want);
  EXPECT_EQ(claim.data->m_strIP, "127.0.0.9");
  ASSERT_TRUE(claim.data->Init());
  want = {"-one.test:80", "-two.test:81"};
  EXPECT_EQ(claim.Pins(), want) << "the next item takes the pins out again";
  ASSERT_TRUE(claim.data->Init());
  EXPECT_EQ(claim.data->m_clist, nullptr);
}

// A pinned set-up that never ran leaves its list with the handle, and the
// next item's Init frees that list: an item fetched as given on the same
// handle must still run without libcurl reading it.
TEST(RequestSetup, ItemAsGivenAfterAPinnedSetUpThatNeverRan) {
  HttpSimProcess sim(ScratchDir(), {"http"});
  const std::string port = std::to_string(sim.Port("http"));
  DownloadHarness h;
  void* first = nullptr;
  {
    tagURL_ITEM* pinned = h.NewItem("http://never.test:" + port + "/");
    Claim claim(h.thread(), pinned);
    ASSERT_TRUE(claim.Setup(pinned->m_strUrl, Addr("127.0.0.1")));
    first = claim.curl;
  }
  tagURL_ITEM* raw = h.NewItem("http://127.0.0.1:" + port + "/raw?body=r");
  raw->m_bIpNoReplace = true;
  Claim claim(h.thread(), raw);
  // The inner Claim gave its handle back on leaving the block. Without the same handle the test
  // would show nothing about the list left behind.
  ASSERT_EQ(claim.curl, first) << "not the same handle";
  // With -1 and m_bIpNoReplace nothing is pinned. The transfer is performed directly, not through
  // the thread's loop.
  ASSERT_TRUE(claim.Setup(raw->m_strUrl, -1));
  EXPECT_EQ(curl_easy_perform(claim.curl), CURLE_OK);
  EXPECT_EQ(claim.data->m_strHtml, "r");
}

// The counter is shared and wraps; the index must stay inside the list.
TEST(RequestSetup, LocalAddressRotatesPerItemAndStaysForItsHops) {
  DownloadHarness h("download_interface=127.0.0.2;127.0.0.3;127.0.0.4\n");
  // Starting one below INT_MAX puts the wrap inside these four items.
  g_iIpId = INT_MAX - 1;
  std::vector<std::string> chosen;
  for (int i = 0; i < 4; ++i) {
    tagURL_ITEM* item = h.NewItem("http://rot.test/");
    Claim claim(h.thread(), item);
    ASSERT_TRUE(claim.Setup("http://rot.test/", Addr("127.0.0.1")));
    std::string first = claim.data->m_strInterfaceIP;
    // A second Setup on the same claim stands for a redirect hop and must not pick a new local
    // address.
    ASSERT_TRUE(claim.Setup("http://other.test/next", Addr("127.0.0.1")));
    EXPECT_EQ(claim.data->m_strInterfaceIP, first) << "a later hop changed the address";
    chosen.push_back(first);
  }
  const std::set<std::string> known = {"127.0.0.2", "127.0.0.3", "127.0.0.4"};
  for (size_t i = 0; i < chosen.size(); ++i) {
    EXPECT_EQ(known.count(chosen[i]), 1u) << chosen[i];
    if (i > 0) {
      // Only neighbours are compared; where in the list the counter lands after the wrap is left
      // open.
      EXPECT_NE(chosen[i], chosen[i - 1]);
    }
  }
}

TEST(RequestSetup, ASingleAddressWithoutSeparatorBinds) {
  // A single address with no ";" still counts as a list of one.
  DownloadHarness h("download_interface=127.0.0.5\n");
  tagURL_ITEM* item = h.NewItem("http://single.test/");
  Claim claim(h.thread(), item);
  ASSERT_TRUE(claim.Setup("http://single.test/", Addr("127.0.0.1")));
  EXPECT_EQ(claim.data->m_strInterfaceIP, "127.0.0.5");
}

TEST(RequestSetup, WithoutAddressesNothingIsBound) {
  // With automatic choice off and no addresses configured, m_strInterfaceIP stays empty.
  DownloadHarness h("auto_interface=0\n");
  tagURL_ITEM* item = h.NewItem("http://plain.test/");
  Claim claim(h.thread(), item);
  ASSERT_TRUE(claim.Setup("http://plain.test/", Addr("127.0.0.1")));
  EXPECT_EQ(claim.data->m_strInterfaceIP, "");
}

TEST(CreateConfig, EveryRequiredKeyIsNeeded) {
  const char* const lines[] = {
      "max_redirect_count=5\n",     "download_timeout=20\n",         "connect_timeout=5\n",
      "meta_jump_max_second=3\n",   "ignore_meta_jump_size=10000\n", "download_max_length=1000\n",
      "user_agent=User-Agent: x\n",
  };
  // Runs one pass per line plus one more: with seven lines, skip 0 to 6 each leave one key out and
  // must fail, and skip 7 leaves nothing out and must succeed.
  for (size_t skip = 0; skip <= sizeof lines / sizeof lines[0]; ++skip) {
    std::string text = "[download]\n";
    for (size_t i = 0; i < sizeof lines / sizeof lines[0]; ++i) {
      if (i != skip) text += lines[i];
    }
    std::string path = ScratchDir() + "/create.ini";
    std::ofstream(path) << text;
    std::atomic<int> inflight{0};
    DownLoadThread t("", 2097152, inflight, 0, kParallelPerThread);
    bool complete = skip == sizeof lines / sizeof lines[0];
    EXPECT_EQ(t.Create(path.c_str()), complete)
        << "without " << (complete ? "nothing" : lines[skip]);
  }
  std::atomic<int> inflight{0};
  DownLoadThread missing("", 2097152, inflight, 0, kParallelPerThread);
  // A configuration file that does not exist also makes Create fail.
  EXPECT_FALSE(missing.Create((ScratchDir() + "/no-such.ini").c_str()));
}

TEST(CreateConfig, PoolHoldsParallelIdleHandles) {
  DownloadHarness h;
  std::vector<std::pair<void*, RetData*>> taken;
  void* curl = nullptr;
  RetData* data = nullptr;
  while (h.thread().GetDoneCurl(&curl, &data)) taken.emplace_back(curl, data);
  EXPECT_EQ(taken.size(), static_cast<size_t>(kParallelPerThread));
  EXPECT_FALSE(h.thread().HasDoneCurl());
  // An empty pool refuses the request even before the curl out-pointer would be written.
  EXPECT_FALSE(h.thread().GetDoneCurl(nullptr, &data));
  // Handles come out in ascending address order.
  for (size_t i = 1; i < taken.size(); ++i) EXPECT_LT(taken[i - 1].first, taken[i].first);
  for (auto& p : taken) {
    EXPECT_TRUE(h.thread().Add2DoingCurl(p.first, p.second));
    EXPECT_EQ(h.thread().GetDoingData(p.first), p.second);
    EXPECT_TRUE(h.thread().MoveDoingCurl2Done(p.first, false));
    EXPECT_EQ(h.thread().GetDoingData(p.first), nullptr);
  }
  // The handle is no longer in the doing set, so a second release is refused.
  EXPECT_FALSE(h.thread().MoveDoingCurl2Done(taken[0].first, false));
  EXPECT_TRUE(h.thread().HasDoneCurl());
}

}  // namespace
