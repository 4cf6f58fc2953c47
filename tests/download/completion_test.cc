// The completion's last word on a finished transfer, through the thread's
// loop against a real loopback server: which answers keep their page for
// the item's records and which leave them without one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download_harness.h"
#include "http_sim_process.h"

namespace {

constexpr int kDoneSeconds = 30;
constexpr size_t kBodyBytes = 40;

// Any 2xx answer keeps its page; so does a plain 3xx or 4xx answer, except
// 408, whose body is the server giving up rather than a page.
TEST(Completion, StatusDecidesWhetherThePageIsKept) {
  struct Case {
    const char* query;
    bool kept;
  } const cases[] = {
      {"/k1?status=200&size=40", true},  {"/k2?status=206&size=40", true},
      {"/k3?status=300&size=40", true},  {"/k4?status=404&size=40", true},
      {"/k5?status=407&size=40", true},  {"/k6?status=408&size=40", false},
      {"/k7?status=409&size=40", true},  {"/k8?status=499&size=40", true},
      {"/k9?status=500&size=40", false}, {"/k10?status=503&size=40", false},
  };
  HttpSimProcess sim(ScratchDir(), {"http"});
  DownloadHarness h;
  const std::string origin = "http://keep.test:" + std::to_string(sim.Port("http"));
  std::vector<tagURL_ITEM*> items;
  for (const Case& c : cases) items.push_back(h.NewItem(origin + c.query));
  ASSERT_TRUE(h.RunAll(items, kDoneSeconds));
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(cases[i].query);
    RetData* r = h.ResultOf(items[i]);
    EXPECT_EQ(r->m_iCurlRetCode, 0);
    EXPECT_EQ(r->m_strOriginHtml.size(), cases[i].kept ? kBodyBytes : 0u);
  }
}

}  // namespace
